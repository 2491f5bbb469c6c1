#pragma once
// Small accessors for the store's dictionaries, shared by the NetworkPreferences
// sources. A value of the wrong type reads as missing, as the system's own
// preferences treat it.

#include "protocol/Json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qen::prefs {

// The member `key` of `object` when `object` is an object and holds it.
inline Json* member(Json* object, std::string_view key) {
    if (!object || !object->is_object()) return nullptr;
    auto found = object->find(std::string(key));
    return found == object->end() ? nullptr : &*found;
}

inline const Json* member(const Json* object, std::string_view key) {
    if (!object || !object->is_object()) return nullptr;
    auto found = object->find(std::string(key));
    return found == object->end() ? nullptr : &*found;
}

// The member `key` when it is itself an object.
inline Json* objectMember(Json* object, std::string_view key) {
    Json* value = member(object, key);
    return value && value->is_object() ? value : nullptr;
}

inline const Json* objectMember(const Json* object, std::string_view key) {
    const Json* value = member(object, key);
    return value && value->is_object() ? value : nullptr;
}

// The member `key` of an object, made an (empty) object when missing or of another type.
inline Json& ensureObject(Json& object, std::string_view key) {
    Json& value = object[std::string(key)];
    if (!value.is_object()) value = Json::object();
    return value;
}

inline std::optional<std::string> stringMember(const Json* object, std::string_view key) {
    const Json* value = member(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

inline std::optional<int64_t> integerMember(const Json* object, std::string_view key) {
    const Json* value = member(object, key);
    if (!value) return std::nullopt;
    if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<int64_t>();
    if (value->is_number_unsigned() && value->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX))
        return static_cast<int64_t>(value->get<uint64_t>());
    return std::nullopt;
}

inline void eraseMember(Json& object, std::string_view key) {
    if (object.is_object()) object.erase(std::string(key));
}

} // namespace qen::prefs
