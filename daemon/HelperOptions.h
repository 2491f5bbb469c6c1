#pragma once
// The command line of QENHelper.

#include "platform/netstore/StoreFactory.h"
#include "platform/process/ToolPaths.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qen {

enum class ApplyMode { kernel, none };

struct HelperOptions {
    std::string root = "/";
    std::optional<std::string> socket; // default: below the root
    ApplyMode apply = ApplyMode::kernel;
    std::string socketGroup = "qen"; // the group of the socket the helper creates itself
    StoreKind store = StoreKind::file;
    bool logStderr = false;
    bool printSettings = false;
    std::vector<std::pair<std::string, std::string>> tools; // --tool NAME=PATH, in order
    std::optional<std::chrono::seconds> toolTimeout;        // --tool-timeout SECONDS
    std::optional<std::chrono::seconds> nmTimeout; // --nm-timeout SECONDS: one call into NetworkManager

    // The system tools' default paths with every --tool override applied, in order.
    ToolPaths toolPaths() const;
};

// Throws std::invalid_argument with a message for people on a bad command line.
HelperOptions parseHelperOptions(const std::vector<std::string>& arguments);

} // namespace qen
