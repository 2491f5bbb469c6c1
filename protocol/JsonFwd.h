#pragma once
// The helper's JSON type by name only (<nlohmann/json_fwd.hpp>), for the value headers
// that declare their coding: a unit that only holds or passes the values does not
// compile the whole of JSON. The coding files include "protocol/Json.h".

#include <nlohmann/json_fwd.hpp>
#include <stdexcept>
#include <string>

namespace qen {

// Objects keep their insertion order, so encoded records list their fields in
// declaration order.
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
