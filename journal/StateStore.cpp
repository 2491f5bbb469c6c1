#include "journal/StateStore.h"

#include "journal/Journal.h"
#include "platform/fs/Files.h"
#include "protocol/EventCoding.h"
#include "protocol/Json.h"

namespace qen {

namespace {

using Kind = DecodingError::Kind;

const Json& requiredKey(const Json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end())
        throw DecodingError(Kind::keyNotFound, "No value associated with key \"" + std::string(key) + "\".");
    return *found;
}

bool decodeBool(const Json& value, const char* key) {
    if (!value.is_boolean())
        throw DecodingError(value.is_null() ? Kind::valueNotFound : Kind::typeMismatch,
                            "Expected to decode Bool for key \"" + std::string(key) + "\" but found " +
                                value.type_name() + " instead.");
    return value.get<bool>();
}

std::vector<std::string> decodeStrings(const Json& value, const char* key) {
    const auto mismatch = [&](const Json& found) {
        return DecodingError(found.is_null() ? Kind::valueNotFound : Kind::typeMismatch,
                             "Expected to decode Array<String> for key \"" + std::string(key) +
                                 "\" but found " + found.type_name() + " instead.");
    };
    if (!value.is_array()) throw mismatch(value);
    std::vector<std::string> strings;
    strings.reserve(value.size());
    for (const auto& element : value) {
        if (!element.is_string()) throw mismatch(element);
        strings.push_back(element.get<std::string>());
    }
    return strings;
}

} // namespace

void to_json(Json& json, const HelperState& state) {
    json = Json::object();
    json["initialized"] = state.initialized;
    json["knownServiceIDs"] = state.knownServiceIDs;
    json["dhcpGuardEnabled"] = state.dhcpGuardEnabled;
    if (state.language) json["language"] = *state.language;
    if (state.repairedDHCPServiceIDs) json["repairedDHCPServiceIDs"] = *state.repairedDHCPServiceIDs;
}

void from_json(const Json& json, HelperState& state) {
    if (!json.is_object())
        throw DecodingError(Kind::typeMismatch, std::string("Expected to decode HelperState but found ") +
                                                    json.type_name() + " instead.");
    HelperState decoded;
    decoded.initialized = decodeBool(requiredKey(json, "initialized"), "initialized");
    const auto known = decodeStrings(requiredKey(json, "knownServiceIDs"), "knownServiceIDs");
    decoded.knownServiceIDs = {known.begin(), known.end()};
    decoded.dhcpGuardEnabled = decodeBool(requiredKey(json, "dhcpGuardEnabled"), "dhcpGuardEnabled");
    // Optional keys holding null count as absent, as the application's decoder reads them.
    if (auto found = json.find("language"); found != json.end() && !found->is_null())
        decoded.language = found->get<AppLanguage>();
    if (auto found = json.find("repairedDHCPServiceIDs"); found != json.end() && !found->is_null())
        decoded.repairedDHCPServiceIDs = decodeStrings(*found, "repairedDHCPServiceIDs");
    state = std::move(decoded);
}

HelperState loadState(const SystemPaths& paths) {
    const auto text = files::readFile(paths.stateFile());
    if (!text) return {};
    const Json json = Json::parse(*text, nullptr, false);
    if (json.is_discarded()) return {};
    try {
        return json.get<HelperState>();
    } catch (const std::exception&) {
        return {};
    }
}

void saveState(const SystemPaths& paths, const HelperState& state) {
    ensureSupportDirectory(paths);
    try {
        files::writeAtomically(paths.stateFile(), compactJSON(Json(state)), 0644);
    } catch (const std::exception&) {
        // The old file stays; the state in memory keeps the change and the next save retries.
    }
}

} // namespace qen
