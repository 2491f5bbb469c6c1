#include "protocol/Protocol.h"

#include "protocol/Coding.h"
#include "protocol/EventCoding.h"
#include "protocol/JsonText.h"

#include <utility>

namespace qen {

namespace {

using coding::optional;
using coding::required;
using coding::requiredArray;

// ---- payloads: one encode and one decode per case, keys as on the wire ----

void encode(Json&, const request::MarkTestSession&) {}
void decode(const Json&, request::MarkTestSession&) {}
void encode(Json&, const request::Hello&) {}
void decode(const Json&, request::Hello&) {}
void encode(Json&, const request::TunnelOwners&) {}
void decode(const Json&, request::TunnelOwners&) {}
void encode(Json&, const request::WipeData&) {}
void decode(const Json&, request::WipeData&) {}

void encode(Json& json, const request::ActiveMAC& r) {
    json["bsdName"] = r.bsdName;
}
void decode(const Json& json, request::ActiveMAC& r) {
    r.bsdName = required<std::string>(json, "bsdName", "String");
}

void encode(Json& json, const request::CreateVLANs& r) {
    json["_0"] = r.entries;
}
void decode(const Json& json, request::CreateVLANs& r) {
    r.entries = requiredArray<VLANCreateRequest>(json, "_0");
}

void encode(Json& json, const request::UpdateService& r) {
    json["serviceID"] = r.serviceID;
    json["config"] = r.config;
    if (r.primary) json["primary"] = *r.primary;
}
void decode(const Json& json, request::UpdateService& r) {
    r.serviceID = required<std::string>(json, "serviceID", "String");
    r.config = required<ServiceConfig>(json, "config", "ServiceConfig");
    r.primary = optional<bool>(json, "primary");
}

void encode(Json& json, const request::ConfigureUntagged& r) {
    json["bsdName"] = r.bsdName;
    json["serviceName"] = r.serviceName;
    json["config"] = r.config;
}
void decode(const Json& json, request::ConfigureUntagged& r) {
    r.bsdName = required<std::string>(json, "bsdName", "String");
    r.serviceName = required<std::string>(json, "serviceName", "String");
    r.config = required<ServiceConfig>(json, "config", "ServiceConfig");
}

void encode(Json& json, const request::DeleteVLANs& r) {
    json["_0"] = r.bsdNames;
}
void decode(const Json& json, request::DeleteVLANs& r) {
    r.bsdNames = requiredArray<std::string>(json, "_0");
}

void encode(Json& json, const request::DeleteServices& r) {
    json["_0"] = r.serviceIDs;
}
void decode(const Json& json, request::DeleteServices& r) {
    r.serviceIDs = requiredArray<std::string>(json, "_0");
}

void encode(Json& json, const request::SetDHCPGuard& r) {
    json["_0"] = r.enabled;
}
void decode(const Json& json, request::SetDHCPGuard& r) {
    r.enabled = required<bool>(json, "_0", "Bool");
}

void encode(Json& json, const request::SetLanguage& r) {
    json["_0"] = r.language;
}
void decode(const Json& json, request::SetLanguage& r) {
    r.language = required<AppLanguage>(json, "_0", "AppLanguage");
}

void encode(Json& json, const request::RememberWiFi& r) {
    json["interface"] = r.interface;
    json["ssid"] = r.ssid;
    json["security"] = r.security;
    if (r.password) json["password"] = *r.password;
}
void decode(const Json& json, request::RememberWiFi& r) {
    r.interface = required<std::string>(json, "interface", "String");
    r.ssid = required<std::string>(json, "ssid", "String");
    r.security = required<std::string>(json, "security", "String");
    r.password = optional<std::string>(json, "password");
}

void encode(Json& json, const request::ForgetWiFi& r) {
    json["interface"] = r.interface;
    json["ssid"] = r.ssid;
}
void decode(const Json& json, request::ForgetWiFi& r) {
    r.interface = required<std::string>(json, "interface", "String");
    r.ssid = required<std::string>(json, "ssid", "String");
}

void encode(Json& json, const request::WriteHosts& r) {
    json["_0"] = r.text;
}
void decode(const Json& json, request::WriteHosts& r) {
    r.text = required<std::string>(json, "_0", "String");
}

void encode(Json& json, const request::StartNmap& r) {
    json["id"] = r.id;
    json["preset"] = r.preset;
    json["target"] = r.target;
    if (r.ports) json["ports"] = *r.ports;
}
void decode(const Json& json, request::StartNmap& r) {
    r.id = required<std::string>(json, "id", "String");
    r.preset = required<std::string>(json, "preset", "String");
    r.target = required<std::string>(json, "target", "String");
    r.ports = optional<std::string>(json, "ports");
}

void encode(Json& json, const request::StartAdvancedScan& r) {
    json["id"] = r.id;
    json["options"] = r.options;
}
void decode(const Json& json, request::StartAdvancedScan& r) {
    r.id = required<std::string>(json, "id", "String");
    r.options = required<AdvancedScanOptions>(json, "options", "AdvancedScanOptions");
}

void encode(Json& json, const request::StartTraceroute& r) {
    json["id"] = r.id;
    json["target"] = r.target;
    json["maxHops"] = r.maxHops;
    json["resolve"] = r.resolve;
}
void decode(const Json& json, request::StartTraceroute& r) {
    r.id = required<std::string>(json, "id", "String");
    r.target = required<std::string>(json, "target", "String");
    r.maxHops = required<std::int64_t>(json, "maxHops", "Int");
    r.resolve = required<bool>(json, "resolve", "Bool");
}

void encode(Json& json, const request::StopJob& r) {
    json["id"] = r.id;
}
void decode(const Json& json, request::StopJob& r) {
    r.id = required<std::string>(json, "id", "String");
}

void encode(Json& json, const request::SetVLANMTU& r) {
    json["bsdName"] = r.bsdName;
    json["mtu"] = r.mtu;
}
void decode(const Json& json, request::SetVLANMTU& r) {
    r.bsdName = required<std::string>(json, "bsdName", "String");
    r.mtu = required<std::int64_t>(json, "mtu", "Int");
}

void encode(Json& json, const request::ProbeMTU& r) {
    json["bsdName"] = r.bsdName;
    json["target"] = r.target;
}
void decode(const Json& json, request::ProbeMTU& r) {
    r.bsdName = required<std::string>(json, "bsdName", "String");
    r.target = required<std::string>(json, "target", "String");
}

void encode(Json& json, const request::AddTempAddress& r) {
    json["bsdName"] = r.bsdName;
    json["address"] = r.address;
    json["prefix"] = r.prefix;
}
void decode(const Json& json, request::AddTempAddress& r) {
    r.bsdName = required<std::string>(json, "bsdName", "String");
    r.address = required<std::string>(json, "address", "String");
    r.prefix = required<std::int64_t>(json, "prefix", "Int");
}

void encode(Json& json, const request::RemoveTempAddress& r) {
    json["bsdName"] = r.bsdName;
    json["address"] = r.address;
}
void decode(const Json& json, request::RemoveTempAddress& r) {
    r.bsdName = required<std::string>(json, "bsdName", "String");
    r.address = required<std::string>(json, "address", "String");
}

// ---- the case table ----

using CaseDecoder = HelperRequest (*)(const Json& payload);

template <std::size_t index> HelperRequest decodeCase(const Json& payload) {
    std::variant_alternative_t<index, HelperRequest> value{};
    decode(payload, value);
    return HelperRequest{std::in_place_index<index>, std::move(value)};
}

template <std::size_t... indices> constexpr auto makeCaseDecoders(std::index_sequence<indices...>) {
    return std::array<CaseDecoder, sizeof...(indices)>{&decodeCase<indices>...};
}

constexpr auto caseDecoders = makeCaseDecoders(std::make_index_sequence<requestCaseNames.size()>{});

std::optional<std::size_t> caseIndex(std::string_view name) {
    for (std::size_t i = 0; i < requestCaseNames.size(); ++i)
        if (requestCaseNames[i] == name) return i;
    return std::nullopt;
}

[[noreturn]] void invalidNumberOfKeys() {
    throw DecodingError(DecodingError::Kind::typeMismatch, "Invalid number of keys found, expected one.");
}

} // namespace

std::string_view caseName(const HelperRequest& request) {
    return requestCaseNames[request.index()];
}

Json requestToJson(const HelperRequest& request) {
    Json payload = Json::object();
    std::visit([&](const auto& value) { encode(payload, value); }, request);
    Json json = Json::object();
    json[std::string(caseName(request))] = std::move(payload);
    return json;
}

HelperRequest requestFromJson(const Json& json) {
    coding::requireObject(json, "HelperRequest");
    // Keys that name no case are not counted, the way the application's decoder sees the object.
    std::optional<std::size_t> index;
    const Json* payload = nullptr;
    for (const auto& [key, value] : json.items()) {
        const auto found = caseIndex(key);
        if (!found) continue;
        if (index) invalidNumberOfKeys();
        index = found;
        payload = &value;
    }
    if (!index) invalidNumberOfKeys();
    const auto name = requestCaseNames[*index];
    if (payload->is_null())
        throw DecodingError(DecodingError::Kind::valueNotFound,
                            "Cannot get keyed decoding container -- found null value instead.");
    if (!payload->is_object()) coding::throwTypeMismatch("Dictionary<String, Any>", name, *payload);
    return caseDecoders[*index](*payload);
}

void to_json(Json& json, const HelperReply& reply) {
    json = Json::object();
    json["ok"] = reply.ok;
    if (reply.message) json["message"] = *reply.message;
    json["protocolVersion"] = reply.protocolVersion;
    json["dhcpGuardEnabled"] = reply.dhcpGuardEnabled;
    json["actions"] = reply.actions;
    if (reply.value) json["value"] = *reply.value;
    if (reply.tunnels) json["tunnels"] = *reply.tunnels;
    if (reply.helperVersion) json["helperVersion"] = *reply.helperVersion;
}

void from_json(const Json& json, HelperReply& reply) {
    coding::requireObject(json, "HelperReply");
    HelperReply decoded;
    decoded.ok = required<bool>(json, "ok", "Bool");
    decoded.message = optional<std::string>(json, "message");
    decoded.protocolVersion = required<std::int64_t>(json, "protocolVersion", "Int");
    decoded.dhcpGuardEnabled = required<bool>(json, "dhcpGuardEnabled", "Bool");
    decoded.actions = requiredArray<HelperEvent>(json, "actions");
    decoded.value = optional<std::int64_t>(json, "value");
    if (const Json* tunnels = coding::optionalKey(json, "tunnels"))
        decoded.tunnels = coding::decodeArray<TunnelOwner>(*tunnels, "tunnels");
    decoded.helperVersion = optional<std::string>(json, "helperVersion");
    reply = std::move(decoded);
}

std::string encodeRequest(const HelperRequest& request) {
    return compactJSON(requestToJson(request));
}

std::string encodeReply(const HelperReply& reply) {
    return compactJSON(Json(reply));
}

HelperRequest decodeRequest(std::string_view jsonText) {
    return requestFromJson(parseJsonText(jsonText));
}

HelperReply decodeReply(std::string_view jsonText) {
    HelperReply reply;
    from_json(parseJsonText(jsonText), reply);
    return reply;
}

} // namespace qen
