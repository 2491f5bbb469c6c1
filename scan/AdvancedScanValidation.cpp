#include "scan/AdvancedScanValidation.h"

#include "netconfig/InterfaceNames.h"
#include "protocol/AdvancedScanOptions.h"
#include "protocol/Bilingual.h"
#include "protocol/IPv4.h"
#include "scan/ScanTarget.h"

#include <algorithm>

namespace qen {

using Options = AdvancedScanOptions;

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// 1–5 digits with a value from 1 to 65535.
bool isPortNumber(std::string_view text) {
    if (text.empty() || text.size() > 5) return false;
    unsigned value = 0;
    for (char c : text) {
        if (!isDigit(c)) return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value >= 1 && value <= 65535;
}

bool isPortItem(std::string_view item) {
    const auto hyphen = item.find('-');
    if (hyphen == std::string_view::npos) return isPortNumber(item);
    return isPortNumber(item.substr(0, hyphen)) && isPortNumber(item.substr(hyphen + 1));
}

bool scansPorts(Options::Discovery discovery) {
    return discovery != Options::Discovery::pingOnly && discovery != Options::Discovery::listOnly;
}

} // namespace

bool isValidPortList(std::string_view text) {
    while (true) {
        const auto comma = text.find(',');
        if (!isPortItem(text.substr(0, comma))) return false;
        if (comma == std::string_view::npos) return true;
        text.remove_prefix(comma + 1);
    }
}

bool isValidScanInterface(std::string_view name) {
    // Handed to nmap as the value of -e: an interface name never reads as an option.
    return isInterfaceName(name);
}

std::vector<std::string> validationMessages(const Options& options) {
    std::vector<std::string> messages;
    const auto targetList = options.scanTargets();
    if (targetList.empty()) {
        messages.push_back(localized("Zadejte cíl.", "Enter a target."));
    } else {
        if (targetList.size() > 16)
            messages.push_back(localized("Nejvýš 16 cílů najednou.", "At most 16 targets at once."));
        for (const auto& target : targetList)
            if (!isValidScanTarget(target))
                messages.push_back(localized(
                    "„" + target + "“ není platný cíl (IP, síť /16–/32, rozsah nebo hostname).",
                    "“" + target + "” is not a valid target (IP, network /16–/32, range or hostname)."));
    }
    for (const auto& excluded : options.exclusions())
        if (!isValidScanTarget(excluded))
            messages.push_back(
                localized("„" + excluded + "“ nejde vyloučit – není to IP, síť ani rozsah.",
                          "“" + excluded + "” cannot be excluded – not an IP, network or range."));
    if (!options.interface.empty() && !isValidScanInterface(options.interface))
        messages.push_back(localized("Neplatné rozhraní.", "Invalid interface."));
    const std::pair<const char*, const std::string*> probes[] = {
        {"SYN", &options.probeSYN}, {"ACK", &options.probeACK}, {"UDP", &options.probeUDP}};
    for (const auto& [kind, ports] : probes)
        if (!ports->empty() && !isValidPortList(*ports))
            messages.push_back(
                localized("Porty pro " + std::string(kind) + " sondu: zadejte např. 22,80,443.",
                          "Ports for the " + std::string(kind) + " probe: e.g. 22,80,443."));
    for (const auto& server : options.dnsServerList())
        if (!IPv4Address::parse(server))
            messages.push_back(localized("DNS server „" + server + "“ není IPv4 adresa.",
                                         "DNS server “" + server + "” is not an IPv4 address."));
    if (scansPorts(options.discovery)) {
        if (options.tcp == Options::TCPTechnique::none && !options.udp && !options.ipProtocols)
            messages.push_back(localized("Vyberte techniku skenu (TCP, UDP nebo IP protokoly).",
                                         "Choose a scan technique (TCP, UDP or IP protocols)."));
        if (options.portMode == Options::PortMode::top && (options.topPorts < 1 || options.topPorts > 65535))
            messages.push_back(
                localized("Počet nejčastějších portů: 1–65535.", "Number of top ports: 1–65535."));
        if (options.portMode == Options::PortMode::list && !isValidPortList(options.portList))
            messages.push_back(localized("Porty: zadejte např. 22,80,443 nebo 8000-8100.",
                                         "Ports: e.g. 22,80,443 or 8000-8100."));
        if (!options.excludePorts.empty() && !isValidPortList(options.excludePorts))
            messages.push_back(
                localized("Vyloučené porty: zadejte např. 9100,515.", "Excluded ports: e.g. 9100,515."));
    }
    if (options.versionIntensity < 0 || options.versionIntensity > 9)
        messages.push_back(localized("Intenzita verzí: 0–9.", "Version intensity: 0–9."));
    if (options.timing < 0 || options.timing > 5)
        messages.push_back(localized("Časování: T0–T5.", "Timing: T0–T5."));
    for (const auto& limit : numericLimits) {
        const auto& value = options.*limit.field;
        if (value && (*value < limit.low || *value > limit.high)) {
            const auto name = std::string(limit.name);
            const auto range = std::to_string(limit.low) + "–" + std::to_string(limit.high) + ".";
            messages.push_back(
                localized(name + ": povolený rozsah " + range, name + ": allowed range " + range));
        }
    }
    if (options.minRate && options.maxRate && *options.maxRate < *options.minRate)
        messages.push_back(localized("Min. rychlost je vyšší než max.", "Min rate is higher than max rate."));
    for (const auto& script : options.scripts)
        if (std::find(allowedScriptNames.begin(), allowedScriptNames.end(), script) ==
            allowedScriptNames.end())
            messages.push_back(localized("Skript „" + script + "“ není povolený.",
                                         "Script “" + script + "” is not allowed."));
    return messages;
}

} // namespace qen
