#pragma once
// Helpers for hand-written keyed decoding. Every failure is a DecodingError with a
// fixed English description shaped like the application's own decoder writes it:
//   keyNotFound    No value associated with key "config".
//   valueNotFound  Expected String value for key "ssid" but found null instead.
//   typeMismatch   Expected to decode String for key "ssid" but found number instead.
//   dataCorrupted  Parsed JSON number <1e300> does not fit in Int.
//                  Cannot initialize IPv4Mode from invalid String value bogus
// nlohmann's own exceptions never escape these helpers.

#include "protocol/Json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qen::coding {

[[noreturn]] void throwTypeMismatch(std::string_view expected, std::string_view key, const Json& found);
[[noreturn]] void throwInvalidEnumValue(std::string_view typeName, std::string_view value);

// Throws typeMismatch unless `json` is an object.
void requireObject(const Json& json, std::string_view typeName);

// A required key: missing is keyNotFound, null is valueNotFound.
const Json& requiredKey(const Json& object, std::string_view key, std::string_view expected);
// An optional key: missing and null both mean absent.
const Json* optionalKey(const Json& object, std::string_view key);

// Scalars. `key` only names the value in the error text (empty for a nested value).
std::string decodeString(const Json& value, std::string_view key = {});
bool decodeBool(const Json& value, std::string_view key = {});
// A JSON number with an integral value that fits (1000, 1e3 and 1000.0 are all 1000);
// a fraction or a value out of range is dataCorrupted, another type typeMismatch.
std::int64_t decodeInt64(const Json& value, std::string_view key = {});
std::int32_t decodeInt32(const Json& value, std::string_view key = {});

// Decodes one value of T: the scalar helpers for strings, Booleans and integers,
// T's own from_json (which throws DecodingError) for everything else.
template <typename T> T decodeValue(const Json& value, std::string_view key = {}) {
    if constexpr (std::is_same_v<T, std::string>) {
        return decodeString(value, key);
    } else if constexpr (std::is_same_v<T, bool>) {
        return decodeBool(value, key);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return decodeInt64(value, key);
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        return decodeInt32(value, key);
    } else {
        T decoded{};
        from_json(value, decoded);
        return decoded;
    }
}

template <typename T> std::vector<T> decodeArray(const Json& value, std::string_view key = {}) {
    if (!value.is_array()) throwTypeMismatch("Array", key, value);
    std::vector<T> decoded;
    decoded.reserve(value.size());
    for (const auto& element : value)
        decoded.push_back(decodeValue<T>(element));
    return decoded;
}

// `expected` names the type in the valueNotFound text.
template <typename T> T required(const Json& object, std::string_view key, std::string_view expected) {
    return decodeValue<T>(requiredKey(object, key, expected), key);
}

template <typename T> std::vector<T> requiredArray(const Json& object, std::string_view key) {
    return decodeArray<T>(requiredKey(object, key, "Array"), key);
}

template <typename T> std::optional<T> optional(const Json& object, std::string_view key) {
    const Json* value = optionalKey(object, key);
    if (!value) return std::nullopt;
    return decodeValue<T>(*value, key);
}

} // namespace qen::coding
