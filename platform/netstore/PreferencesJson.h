#pragma once
// Small accessors for the store's dictionaries, shared by the NetworkPreferences
// sources. A value of the wrong type reads as missing, as the system's own
// preferences treat it.

#include "protocol/Json.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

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

// Hashed lookup of an object's members by key. The helper's JSON keeps each object's
// members in insertion order in a vector, whose own find compares key after key: with
// a thousand services, lookups by ID took most of a request's time. The index holds
// each key's position and checks the key there on every hit, so it is never wrong
// whatever happened to the object since: a stale or missing position falls back to
// the object's own find and, when that finds the key, rebuilds the index. A key that
// is not there costs that one linear find, as without the index.
class MemberIndex {
  public:
    const Json* find(const Json& object, std::string_view key) {
        if (!object.is_object()) return nullptr;
        const auto& members = object.get_ref<const Json::object_t&>();
        if (auto hit = positions_.find(key); hit != positions_.end() && hit->second < members.size()) {
            const auto& member = members.begin()[static_cast<std::ptrdiff_t>(hit->second)];
            if (member.first == key) return &member.second;
        }
        auto found = object.find(std::string(key));
        if (found == object.end()) return nullptr;
        positions_.clear();
        positions_.reserve(members.size());
        std::size_t position = 0;
        for (const auto& member : members)
            positions_.try_emplace(member.first, position++);
        return &*found;
    }
    Json* find(Json& object, std::string_view key) {
        return const_cast<Json*>(find(std::as_const(object), key));
    }

  private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
    };
    std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> positions_;
};

} // namespace qen::prefs
