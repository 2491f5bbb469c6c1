#pragma once
// JSON as the helper codes it: objects keep their insertion order, so encoded
// records list their fields in declaration order.

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace qen {

using Json = nlohmann::ordered_json;

// A value that does not decode. `what()` is the description a peer or the
// journal sees (for example "Invalid number of keys found, expected one.").
class DecodingError : public std::runtime_error {
  public:
    enum class Kind { typeMismatch, keyNotFound, valueNotFound, dataCorrupted };
    DecodingError(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}
    Kind kind() const { return kind_; }

  private:
    Kind kind_;
};

} // namespace qen
