#pragma once
// The value types that every subsystem reports with: events, their detail rows,
// the two languages and the helper's own error.

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qen {

enum class AppLanguage { cs, en };

struct LogDetail {
    std::string label;
    std::string value;
    bool operator==(const LogDetail&) const = default;
};

using Details = std::vector<LogDetail>;
using Timestamp = std::chrono::sys_seconds;

struct HelperEvent {
    Timestamp date{};
    std::string message; // Czech
    bool isError = false;
    std::optional<Details> details; // Czech rows; absent when there are none
    std::optional<bool> test;       // only ever true or absent
    std::optional<std::string> messageEN;
    std::optional<Details> detailsEN;
    bool operator==(const HelperEvent&) const = default;
};

// The error the helper's own checks throw; `what()` is the message, already in
// the current language.
class HelperError : public std::runtime_error {
  public:
    explicit HelperError(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

} // namespace qen
