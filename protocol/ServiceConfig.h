#pragma once
// The IPv4 side of a network service as the application describes it and as the
// configuration reader and writer hold it. Its checks and journal texts are in
// netconfig/ServiceValidation.h.

#include "protocol/IPv4.h"
#include "protocol/JsonFwd.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qen {

enum class IPv4Mode { dhcp, manual, off };

// "dhcp", "manual" or "off".
std::string_view rawValue(IPv4Mode mode);
std::optional<IPv4Mode> ipv4ModeFromRawValue(std::string_view text);

struct StaticRoute {
    std::string id; // a UUID in its 36-character text form, upper case once decoded
    IPv4Subnet destination;
    IPv4Address gateway;

    // The ID is not part of a route's identity: routes read twice compare equal.
    bool operator==(const StaticRoute& other) const {
        return destination == other.destination && gateway == other.gateway;
    }
};

struct ServiceConfig {
    IPv4Mode mode = IPv4Mode::dhcp;
    std::optional<IPv4Address> address;
    std::optional<std::int64_t> prefix;
    std::optional<IPv4Address> router;
    std::vector<IPv4Address> dnsServers;
    std::vector<std::string> searchDomains;
    std::vector<StaticRoute> routes;

    // (networkAddress(address, prefix), prefix) when both are present and the prefix
    // lies in 0–32; absent otherwise, whatever the mode.
    std::optional<IPv4Subnet> subnet() const;

    bool operator==(const ServiceConfig&) const = default;
};

void to_json(Json& json, IPv4Mode mode);
void from_json(const Json& json, IPv4Mode& mode);
void to_json(Json& json, const StaticRoute& route);
void from_json(const Json& json, StaticRoute& route);
// Optional fields are left out when absent; a missing or null optional decodes as absent.
// Decoding checks types only (an address that does not parse fails; any integer is a prefix).
void to_json(Json& json, const ServiceConfig& config);
void from_json(const Json& json, ServiceConfig& config);

} // namespace qen

template <> struct std::hash<qen::StaticRoute> {
    std::size_t operator()(const qen::StaticRoute& route) const noexcept;
};

template <> struct std::hash<qen::ServiceConfig> {
    std::size_t operator()(const qen::ServiceConfig& config) const noexcept;
};
