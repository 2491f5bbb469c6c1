#include "platform/netstore/nm/TransactionRecord.h"

#include "platform/keyfile/Keyfile.h"

namespace qen::nm {

namespace {

std::vector<std::string> strings(const Json& list) {
    std::vector<std::string> values;
    if (list.is_array())
        for (const auto& value : list)
            if (value.is_string()) values.push_back(value.get<std::string>());
    return values;
}

bool isString(const Json& object, const char* key) {
    return object.contains(key) && object[key].is_string();
}

} // namespace

TransactionRecord::Profile* TransactionRecord::find(const std::string& uuid) {
    for (auto& profile : profiles)
        if (profile.uuid == uuid) return &profile;
    return nullptr;
}

Json TransactionRecord::toJson() const {
    Json entries = Json::array();
    for (const auto& profile : profiles)
        entries.push_back(Json{{"uuid", profile.uuid},
                               {"before", profile.before},
                               {"written", profile.written},
                               {"deleted", profile.deleted}});
    return Json{{"checkpoint", checkpoint}, {"profiles", entries}, {"added", added}};
}

std::optional<TransactionRecord> TransactionRecord::fromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    TransactionRecord record;
    if (isString(json, "checkpoint")) record.checkpoint = json["checkpoint"].get<std::string>();
    if (json.contains("profiles") && json["profiles"].is_array())
        for (const auto& entry : json["profiles"]) {
            if (!entry.is_object() || !isString(entry, "uuid") || !isString(entry, "before"))
                return std::nullopt;
            Profile profile{entry["uuid"].get<std::string>(), entry["before"].get<std::string>(),
                            strings(entry.value("written", Json::array())), false};
            if (entry.contains("deleted") && entry["deleted"].is_boolean())
                profile.deleted = entry["deleted"].get<bool>();
            record.profiles.push_back(std::move(profile));
        }
    if (json.contains("added")) record.added = strings(json["added"]);
    return record;
}

bool sameProfile(const std::string& left, const std::string& right) {
    auto settings = [](const std::string& text) {
        auto keyfile = Keyfile::parse(text);
        keyfile.erase("connection", "timestamp");
        return keyfile;
    };
    return left == right || settings(left) == settings(right);
}

} // namespace qen::nm
