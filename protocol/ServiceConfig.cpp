#include "protocol/ServiceConfig.h"

#include "protocol/Coding.h"
#include "protocol/Hashing.h"
#include "protocol/UUIDText.h"

namespace qen {

std::string_view rawValue(IPv4Mode mode) {
    switch (mode) {
    case IPv4Mode::dhcp:
        return "dhcp";
    case IPv4Mode::manual:
        return "manual";
    case IPv4Mode::off:
        return "off";
    }
    return "off";
}

std::optional<IPv4Mode> ipv4ModeFromRawValue(std::string_view text) {
    for (auto mode : {IPv4Mode::dhcp, IPv4Mode::manual, IPv4Mode::off})
        if (rawValue(mode) == text) return mode;
    return std::nullopt;
}

std::optional<IPv4Subnet> ServiceConfig::subnet() const {
    if (!address || !prefix || !isValidPrefix(*prefix)) return std::nullopt;
    return IPv4Subnet{networkAddress(*address, *prefix), *prefix};
}

void to_json(Json& json, IPv4Mode mode) {
    json = std::string(rawValue(mode));
}

void from_json(const Json& json, IPv4Mode& mode) {
    const auto text = coding::decodeString(json);
    auto decoded = ipv4ModeFromRawValue(text);
    if (!decoded) coding::throwInvalidEnumValue("IPv4Mode", text);
    mode = *decoded;
}

void to_json(Json& json, const StaticRoute& route) {
    json = Json::object();
    json["id"] = route.id;
    json["destination"] = route.destination;
    json["gateway"] = route.gateway;
}

void from_json(const Json& json, StaticRoute& route) {
    coding::requireObject(json, "StaticRoute");
    StaticRoute decoded;
    auto id = canonicalUUIDText(coding::required<std::string>(json, "id", "UUID"));
    if (!id)
        throw DecodingError(DecodingError::Kind::dataCorrupted,
                            "Attempted to decode UUID from invalid UUID string.");
    decoded.id = std::move(*id);
    decoded.destination = coding::required<IPv4Subnet>(json, "destination", "IPv4Subnet");
    decoded.gateway = coding::required<IPv4Address>(json, "gateway", "IPv4Address");
    route = std::move(decoded);
}

void to_json(Json& json, const ServiceConfig& config) {
    json = Json::object();
    json["mode"] = config.mode;
    if (config.address) json["address"] = *config.address;
    if (config.prefix) json["prefix"] = *config.prefix;
    if (config.router) json["router"] = *config.router;
    json["dnsServers"] = config.dnsServers;
    json["searchDomains"] = config.searchDomains;
    json["routes"] = config.routes;
}

void from_json(const Json& json, ServiceConfig& config) {
    coding::requireObject(json, "ServiceConfig");
    ServiceConfig decoded;
    decoded.mode = coding::required<IPv4Mode>(json, "mode", "IPv4Mode");
    decoded.address = coding::optional<IPv4Address>(json, "address");
    decoded.prefix = coding::optional<std::int64_t>(json, "prefix");
    decoded.router = coding::optional<IPv4Address>(json, "router");
    decoded.dnsServers = coding::requiredArray<IPv4Address>(json, "dnsServers");
    decoded.searchDomains = coding::requiredArray<std::string>(json, "searchDomains");
    decoded.routes = coding::requiredArray<StaticRoute>(json, "routes");
    config = std::move(decoded);
}

} // namespace qen

std::size_t std::hash<qen::StaticRoute>::operator()(const qen::StaticRoute& route) const noexcept {
    return qen::hashFields(route.destination, route.gateway);
}

std::size_t std::hash<qen::ServiceConfig>::operator()(const qen::ServiceConfig& config) const noexcept {
    std::size_t seed =
        qen::hashFields(static_cast<int>(config.mode), config.address, config.prefix, config.router);
    for (const auto& server : config.dnsServers)
        qen::hashCombine(seed, server);
    qen::hashCombine(seed, config.dnsServers.size());
    for (const auto& domain : config.searchDomains)
        qen::hashCombine(seed, domain);
    qen::hashCombine(seed, config.searchDomains.size());
    for (const auto& route : config.routes)
        qen::hashCombine(seed, route);
    qen::hashCombine(seed, config.routes.size());
    return seed;
}
