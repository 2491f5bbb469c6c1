#pragma once
// The IPv4 side of a network service as the application describes it and as the
// configuration reader and writer hold it, with its validation, the two texts that
// describe it in the journal, and the small request field checks that the VLAN and
// service operations share.
//
// Texts are built in the language in force (journal/Bilingual.h): call these inside a
// bilingual() builder to get both languages.

#include "netconfig/IPv4.h"
#include "netconfig/UnicodeText.h"
#include "protocol/Event.h"
#include "protocol/Json.h"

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

struct ValidationIssue {
    enum class Severity { error, warning };
    Severity severity = Severity::error;
    std::string message; // in the language in force when the issue was made

    bool operator==(const ValidationIssue&) const = default;
};

// Every finding, in rule order. Never throws. Besides the fixed rules, a prefix
// outside 0–32 is refused here, before anything computes a mask from it: in manual
// mode as "Mask is missing or invalid." (the configuration prefix is ignored in the
// other modes, which store no address), and for a route's destination, in every
// mode, as "Invalid mask of route <destination>.".
std::vector<ValidationIssue> validate(const ServiceConfig& config);
// Throws HelperError with the message of the first error; warnings never throw.
void validateOrThrow(const ServiceConfig& config);

// One line for event messages: "DHCP", "Off", "Static", "10.0.0.5/24", each manual
// form followed by " → <router>" when a router is set.
std::string summary(const ServiceConfig& config);
// Label/value rows; each label is preceded by labelPrefix + " – " unless labelPrefix
// is empty. Safe for any decoded configuration: a prefix outside 0–32 shows the mask "—".
Details configDetails(const ServiceConfig& config, std::string_view labelPrefix = {});

// A UUID in the 8-4-4-4-12 hexadecimal text form, either letter case.
bool isValidServiceID(std::string_view text);
// containsControlCharacter (Cc or Cf anywhere) comes with netconfig/UnicodeText.h.
// Trimmed of horizontal white space (for the check only), the name is non-empty,
// at most 80 user-perceived characters and free of control characters.
bool isValidServiceName(std::string_view text);
// Interface names and their families: netconfig/InterfaceNames.h.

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

template <> struct std::hash<qen::ValidationIssue> {
    std::size_t operator()(const qen::ValidationIssue& issue) const noexcept;
};
