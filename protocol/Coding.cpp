#include "protocol/Coding.h"

#include <cmath>
#include <limits>

namespace qen::coding {

namespace {
using Kind = DecodingError::Kind;

std::string keyPart(std::string_view key) {
    return key.empty() ? std::string() : " for key \"" + std::string(key) + "\"";
}

[[noreturn]] void throwDoesNotFit(const Json& value, std::string_view typeName) {
    throw DecodingError(Kind::dataCorrupted, "Parsed JSON number <" + value.dump() + "> does not fit in " +
                                                 std::string(typeName) + ".");
}

// The integral value of a JSON number within [low, high], or a decoding error.
std::int64_t integral(const Json& value, std::string_view key, std::string_view typeName, std::int64_t low,
                      std::int64_t high) {
    std::int64_t result = 0;
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        result = value.get<std::int64_t>();
    } else if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(high)) throwDoesNotFit(value, typeName);
        result = static_cast<std::int64_t>(unsignedValue);
    } else if (value.is_number_float()) {
        const double number = value.get<double>();
        // 2^63 is exactly representable; every double below it and at or above -2^63 converts safely.
        constexpr double limit = 9223372036854775808.0;
        if (!std::isfinite(number) || std::trunc(number) != number || number < -limit || number >= limit)
            throwDoesNotFit(value, typeName);
        result = static_cast<std::int64_t>(number);
    } else {
        throwTypeMismatch(typeName, key, value);
    }
    if (result < low || result > high) throwDoesNotFit(value, typeName);
    return result;
}
} // namespace

void throwTypeMismatch(std::string_view expected, std::string_view key, const Json& found) {
    throw DecodingError(Kind::typeMismatch, "Expected to decode " + std::string(expected) + keyPart(key) +
                                                " but found " + std::string(found.type_name()) + " instead.");
}

void throwInvalidEnumValue(std::string_view typeName, std::string_view value) {
    throw DecodingError(Kind::dataCorrupted, "Cannot initialize " + std::string(typeName) +
                                                 " from invalid String value " + std::string(value));
}

void requireObject(const Json& json, std::string_view typeName) {
    if (!json.is_object()) throwTypeMismatch(typeName, {}, json);
}

const Json& requiredKey(const Json& object, std::string_view key, std::string_view expected) {
    auto found = object.find(key);
    if (found == object.end())
        throw DecodingError(Kind::keyNotFound, "No value associated with key \"" + std::string(key) + "\".");
    if (found->is_null())
        throw DecodingError(Kind::valueNotFound, "Expected " + std::string(expected) + " value" +
                                                     keyPart(key) + " but found null instead.");
    return *found;
}

const Json* optionalKey(const Json& object, std::string_view key) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

std::string decodeString(const Json& value, std::string_view key) {
    if (!value.is_string()) throwTypeMismatch("String", key, value);
    return value.get_ref<const std::string&>();
}

bool decodeBool(const Json& value, std::string_view key) {
    if (!value.is_boolean()) throwTypeMismatch("Bool", key, value);
    return value.get<bool>();
}

std::int64_t decodeInt64(const Json& value, std::string_view key) {
    return integral(value, key, "Int", std::numeric_limits<std::int64_t>::min(),
                    std::numeric_limits<std::int64_t>::max());
}

std::int32_t decodeInt32(const Json& value, std::string_view key) {
    return static_cast<std::int32_t>(integral(value, key, "Int32", std::numeric_limits<std::int32_t>::min(),
                                              std::numeric_limits<std::int32_t>::max()));
}

} // namespace qen::coding
