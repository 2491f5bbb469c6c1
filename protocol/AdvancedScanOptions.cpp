#include "protocol/AdvancedScanOptions.h"

#include "protocol/Coding.h"
#include "protocol/Whitespace.h"

namespace qen {

using Options = AdvancedScanOptions;

namespace {

std::vector<std::string> split(std::string_view text, std::string_view separators) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find_first_of(separators, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) pieces.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

template <typename Enum, std::size_t N> constexpr std::array<Enum, N> cases(const Enum (&values)[N]) {
    std::array<Enum, N> result{};
    for (std::size_t i = 0; i < N; ++i)
        result[i] = values[i];
    return result;
}

constexpr auto discoveryCases = cases({Options::Discovery::auto_, Options::Discovery::noPing,
                                       Options::Discovery::pingOnly, Options::Discovery::listOnly});
constexpr auto dnsCases = cases({Options::DNS::normal, Options::DNS::always, Options::DNS::never});
constexpr auto tcpCases =
    cases({Options::TCPTechnique::none, Options::TCPTechnique::syn, Options::TCPTechnique::connect,
           Options::TCPTechnique::ack, Options::TCPTechnique::fin, Options::TCPTechnique::null,
           Options::TCPTechnique::xmas});
constexpr auto portModeCases =
    cases({Options::PortMode::top, Options::PortMode::fast, Options::PortMode::list, Options::PortMode::all});
constexpr auto categoryCases = cases({Options::ScriptCategory::default_, Options::ScriptCategory::discovery,
                                      Options::ScriptCategory::safe, Options::ScriptCategory::vulnSafe});

template <typename Enum, std::size_t N>
Enum decodeEnum(const Json& json, const std::array<Enum, N>& all, std::string_view typeName) {
    const auto text = coding::decodeString(json);
    for (auto value : all)
        if (rawValue(value) == text) return value;
    coding::throwInvalidEnumValue(typeName, text);
}

// Fields that keep their default when their value cannot be decoded.
template <typename T, typename Decode>
void lenient(const Json& json, std::string_view key, T& field, Decode decode) {
    const Json* value = coding::optionalKey(json, key);
    if (!value) return;
    try {
        field = decode(*value);
    } catch (const DecodingError&) {
        // The form's default stays, as the application's own decoder does it.
    }
}

template <typename T> void lenient(const Json& json, std::string_view key, T& field) {
    lenient(json, key, field, [](const Json& value) { return coding::decodeValue<T>(value); });
}

template <typename Enum, std::size_t N>
void lenientEnum(const Json& json, std::string_view key, Enum& field, const std::array<Enum, N>& all,
                 std::string_view typeName) {
    lenient(json, key, field, [&](const Json& value) { return decodeEnum(value, all, typeName); });
}

} // namespace

std::string_view rawValue(Options::Discovery value) {
    switch (value) {
    case Options::Discovery::auto_:
        return "auto";
    case Options::Discovery::noPing:
        return "noPing";
    case Options::Discovery::pingOnly:
        return "pingOnly";
    case Options::Discovery::listOnly:
        return "listOnly";
    }
    return "auto";
}

std::string_view rawValue(Options::DNS value) {
    switch (value) {
    case Options::DNS::normal:
        return "normal";
    case Options::DNS::always:
        return "always";
    case Options::DNS::never:
        return "never";
    }
    return "normal";
}

std::string_view rawValue(Options::TCPTechnique value) {
    switch (value) {
    case Options::TCPTechnique::none:
        return "none";
    case Options::TCPTechnique::syn:
        return "syn";
    case Options::TCPTechnique::connect:
        return "connect";
    case Options::TCPTechnique::ack:
        return "ack";
    case Options::TCPTechnique::fin:
        return "fin";
    case Options::TCPTechnique::null:
        return "null";
    case Options::TCPTechnique::xmas:
        return "xmas";
    }
    return "syn";
}

std::string_view rawValue(Options::PortMode value) {
    switch (value) {
    case Options::PortMode::top:
        return "top";
    case Options::PortMode::fast:
        return "fast";
    case Options::PortMode::list:
        return "list";
    case Options::PortMode::all:
        return "all";
    }
    return "top";
}

std::string_view rawValue(Options::ScriptCategory value) {
    switch (value) {
    case Options::ScriptCategory::default_:
        return "default";
    case Options::ScriptCategory::discovery:
        return "discovery";
    case Options::ScriptCategory::safe:
        return "safe";
    case Options::ScriptCategory::vulnSafe:
        return "vulnSafe";
    }
    return "default";
}

std::vector<std::string> Options::scanTargets() const {
    return split(targets, " ,\n");
}

std::vector<std::string> Options::exclusions() const {
    return split(exclude, " ,");
}

std::vector<std::string> Options::dnsServerList() const {
    std::vector<std::string> servers;
    for (const auto& piece : split(dnsServers, ",")) {
        const auto trimmed = trimWhitespace(piece);
        if (!trimmed.empty()) servers.emplace_back(trimmed);
    }
    return servers;
}

void to_json(Json& json, const Options& options) {
    json = Json::object();
    json["targets"] = options.targets;
    json["exclude"] = options.exclude;
    json["interface"] = options.interface;
    json["ipv6"] = options.ipv6;
    json["discovery"] = std::string(rawValue(options.discovery));
    json["pingEcho"] = options.pingEcho;
    json["pingTimestamp"] = options.pingTimestamp;
    json["pingNetmask"] = options.pingNetmask;
    json["probeSYN"] = options.probeSYN;
    json["probeACK"] = options.probeACK;
    json["probeUDP"] = options.probeUDP;
    json["dns"] = std::string(rawValue(options.dns));
    json["dnsServers"] = options.dnsServers;
    json["traceroute"] = options.traceroute;
    json["tcp"] = std::string(rawValue(options.tcp));
    json["udp"] = options.udp;
    json["ipProtocols"] = options.ipProtocols;
    json["portMode"] = std::string(rawValue(options.portMode));
    json["topPorts"] = options.topPorts;
    json["portList"] = options.portList;
    json["excludePorts"] = options.excludePorts;
    json["sequential"] = options.sequential;
    json["openOnly"] = options.openOnly;
    json["versions"] = options.versions;
    json["versionIntensity"] = options.versionIntensity;
    json["os"] = options.os;
    json["osGuess"] = options.osGuess;
    json["osLimit"] = options.osLimit;
    json["aggressive"] = options.aggressive;
    Json categories = Json::array();
    for (auto category : options.scriptCategories)
        categories.push_back(std::string(rawValue(category)));
    json["scriptCategories"] = std::move(categories);
    json["scripts"] = options.scripts;
    json["timing"] = options.timing;
    if (options.minRate) json["minRate"] = *options.minRate;
    if (options.maxRate) json["maxRate"] = *options.maxRate;
    if (options.maxRetries) json["maxRetries"] = *options.maxRetries;
    if (options.hostTimeoutSeconds) json["hostTimeoutSeconds"] = *options.hostTimeoutSeconds;
    if (options.scanDelayMs) json["scanDelayMs"] = *options.scanDelayMs;
}

void from_json(const Json& json, Options& options) {
    coding::requireObject(json, "AdvancedScanOptions");
    Options decoded;
    lenient(json, "targets", decoded.targets);
    lenient(json, "exclude", decoded.exclude);
    lenient(json, "interface", decoded.interface);
    lenient(json, "ipv6", decoded.ipv6);
    lenientEnum(json, "discovery", decoded.discovery, discoveryCases, "Discovery");
    lenient(json, "pingEcho", decoded.pingEcho);
    lenient(json, "pingTimestamp", decoded.pingTimestamp);
    lenient(json, "pingNetmask", decoded.pingNetmask);
    lenient(json, "probeSYN", decoded.probeSYN);
    lenient(json, "probeACK", decoded.probeACK);
    lenient(json, "probeUDP", decoded.probeUDP);
    lenientEnum(json, "dns", decoded.dns, dnsCases, "DNS");
    lenient(json, "dnsServers", decoded.dnsServers);
    lenient(json, "traceroute", decoded.traceroute);
    lenientEnum(json, "tcp", decoded.tcp, tcpCases, "TCPTechnique");
    lenient(json, "udp", decoded.udp);
    lenient(json, "ipProtocols", decoded.ipProtocols);
    lenientEnum(json, "portMode", decoded.portMode, portModeCases, "PortMode");
    lenient(json, "topPorts", decoded.topPorts);
    lenient(json, "portList", decoded.portList);
    lenient(json, "excludePorts", decoded.excludePorts);
    lenient(json, "sequential", decoded.sequential);
    lenient(json, "openOnly", decoded.openOnly);
    lenient(json, "versions", decoded.versions);
    lenient(json, "versionIntensity", decoded.versionIntensity);
    lenient(json, "os", decoded.os);
    lenient(json, "osGuess", decoded.osGuess);
    lenient(json, "osLimit", decoded.osLimit);
    lenient(json, "aggressive", decoded.aggressive);
    lenient(json, "scriptCategories", decoded.scriptCategories, [](const Json& value) {
        if (!value.is_array()) coding::throwTypeMismatch("Set<ScriptCategory>", {}, value);
        std::set<Options::ScriptCategory> categories;
        for (const auto& element : value)
            categories.insert(decodeEnum(element, categoryCases, "ScriptCategory"));
        return categories;
    });
    lenient(json, "scripts", decoded.scripts, [](const Json& value) {
        const auto names = coding::decodeArray<std::string>(value);
        return std::set<std::string>(names.begin(), names.end());
    });
    lenient(json, "timing", decoded.timing);
    decoded.minRate = coding::optional<std::int64_t>(json, "minRate");
    decoded.maxRate = coding::optional<std::int64_t>(json, "maxRate");
    decoded.maxRetries = coding::optional<std::int64_t>(json, "maxRetries");
    decoded.hostTimeoutSeconds = coding::optional<std::int64_t>(json, "hostTimeoutSeconds");
    decoded.scanDelayMs = coding::optional<std::int64_t>(json, "scanDelayMs");
    options = std::move(decoded);
}

} // namespace qen
