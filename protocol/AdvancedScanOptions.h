#pragma once
// The advanced scan form as the application sends it in startAdvancedScan: every
// nmap option one by one and the lists derived from its text fields. The checks that
// every record passes before an nmap argument is built from it are in
// scan/AdvancedScanValidation.h.

#include "protocol/JsonFwd.h"

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qen {

struct AdvancedScanOptions {
    // Raw texts equal the case names; a trailing "_" only avoids a C++ keyword.
    enum class Discovery { auto_, noPing, pingOnly, listOnly };
    enum class DNS { normal, always, never };
    enum class TCPTechnique { none, syn, connect, ack, fin, null, xmas };
    enum class PortMode { top, fast, list, all };
    enum class ScriptCategory { default_, discovery, safe, vulnSafe };

    // Thrown when arguments are built from options that do not validate; the text is
    // the first validation message, already in the language in force.
    class Invalid : public std::runtime_error {
      public:
        explicit Invalid(const std::string& message) : std::runtime_error(message) {}
        std::string message() const { return what(); }
    };

    std::string targets;   // separated by spaces, commas or line feeds
    std::string exclude;   // separated by spaces or commas
    std::string interface; // empty: nmap chooses
    bool ipv6 = false;
    Discovery discovery = Discovery::auto_;
    bool pingEcho = false;
    bool pingTimestamp = false;
    bool pingNetmask = false;
    std::string probeSYN;
    std::string probeACK;
    std::string probeUDP;
    DNS dns = DNS::normal;
    std::string dnsServers; // IPv4 servers separated by commas
    bool traceroute = false;
    TCPTechnique tcp = TCPTechnique::syn;
    bool udp = false;
    bool ipProtocols = false;
    PortMode portMode = PortMode::top;
    std::int64_t topPorts = 1000;
    std::string portList;
    std::string excludePorts;
    bool sequential = false;
    bool openOnly = false;
    bool versions = true;
    std::int64_t versionIntensity = 7;
    bool os = false;
    bool osGuess = true;
    bool osLimit = false;
    bool aggressive = false;
    std::set<ScriptCategory> scriptCategories;
    std::set<std::string> scripts;
    std::int64_t timing = 4;
    std::optional<std::int64_t> minRate;
    std::optional<std::int64_t> maxRate;
    std::optional<std::int64_t> maxRetries;
    std::optional<std::int64_t> hostTimeoutSeconds;
    std::optional<std::int64_t> scanDelayMs;

    // `targets` split at spaces, commas and line feeds; empty pieces dropped, the rest as received.
    std::vector<std::string> scanTargets() const;
    // `exclude` split at spaces and commas (not line feeds); empty pieces dropped.
    std::vector<std::string> exclusions() const;
    // `dnsServers` split at commas, each piece trimmed of horizontal white space, empty pieces dropped.
    std::vector<std::string> dnsServerList() const;

    bool operator==(const AdvancedScanOptions&) const = default;
};

// The individual scripts that may be asked for, in the order in which they are passed to nmap.
inline constexpr std::array<std::string_view, 23> allowedScriptNames = {"http-title",
                                                                        "http-headers",
                                                                        "http-methods",
                                                                        "ssl-cert",
                                                                        "ssl-enum-ciphers",
                                                                        "ssh-hostkey",
                                                                        "ssh2-enum-algos",
                                                                        "smb-os-discovery",
                                                                        "smb-protocols",
                                                                        "smb2-security-mode",
                                                                        "rdp-ntlm-info",
                                                                        "snmp-info",
                                                                        "snmp-sysdescr",
                                                                        "dns-recursion",
                                                                        "ntp-info",
                                                                        "smtp-commands",
                                                                        "ftp-anon",
                                                                        "vnc-info",
                                                                        "mysql-info",
                                                                        "upnp-info",
                                                                        "nbstat",
                                                                        "banner",
                                                                        "broadcast-dhcp-discover"};

// The optional numeric fields with their names in messages and inclusive ranges, in check order.
struct NumericLimit {
    std::string_view name;
    std::optional<std::int64_t> AdvancedScanOptions::*field;
    std::int64_t low;
    std::int64_t high;
};
inline constexpr std::array<NumericLimit, 5> numericLimits = {{
    {"min-rate", &AdvancedScanOptions::minRate, 1, 100000},
    {"max-rate", &AdvancedScanOptions::maxRate, 1, 100000},
    {"max-retries", &AdvancedScanOptions::maxRetries, 0, 10},
    {"host-timeout", &AdvancedScanOptions::hostTimeoutSeconds, 5, 86400},
    {"scan-delay", &AdvancedScanOptions::scanDelayMs, 0, 10000},
}};

std::string_view rawValue(AdvancedScanOptions::Discovery value);
std::string_view rawValue(AdvancedScanOptions::DNS value);
std::string_view rawValue(AdvancedScanOptions::TCPTechnique value);
std::string_view rawValue(AdvancedScanOptions::PortMode value);
std::string_view rawValue(AdvancedScanOptions::ScriptCategory value);

// Keys are the field names. Decoding starts from the defaults: a missing, null or
// undecodable value of the fields up to `timing` keeps its default; the five optional
// limits are absent when missing or null, and a value of the wrong type fails the
// whole record with a DecodingError. Encoding writes every field, the limits only
// when present.
void to_json(Json& json, const AdvancedScanOptions& options);
void from_json(const Json& json, AdvancedScanOptions& options);

} // namespace qen
