#include "scan/AdvancedScanArguments.h"

#include "protocol/Joined.h"
#include "scan/AdvancedScanValidation.h"

namespace qen {

using Options = AdvancedScanOptions;

namespace {

std::string_view techniqueFlag(Options::TCPTechnique technique) {
    switch (technique) {
    case Options::TCPTechnique::syn:
        return "-sS";
    case Options::TCPTechnique::connect:
        return "-sT";
    case Options::TCPTechnique::ack:
        return "-sA";
    case Options::TCPTechnique::fin:
        return "-sF";
    case Options::TCPTechnique::null:
        return "-sN";
    case Options::TCPTechnique::xmas:
        return "-sX";
    case Options::TCPTechnique::none:
        break;
    }
    return {};
}

std::string_view categoryExpression(Options::ScriptCategory category) {
    switch (category) {
    case Options::ScriptCategory::default_:
        return "default";
    case Options::ScriptCategory::discovery:
        return "discovery";
    case Options::ScriptCategory::safe:
        return "safe";
    case Options::ScriptCategory::vulnSafe:
        return "(vuln and safe)";
    }
    return {};
}

} // namespace

std::vector<std::string> scanArguments(const Options& options) {
    if (const auto messages = validationMessages(options); !messages.empty())
        throw Options::Invalid(messages.front());

    using Discovery = Options::Discovery;
    const bool portScanning =
        options.discovery != Discovery::pingOnly && options.discovery != Discovery::listOnly;
    const bool listOnly = options.discovery == Discovery::listOnly;
    std::vector<std::string> arguments;
    const auto add = [&](std::string argument) { arguments.push_back(std::move(argument)); };

    if (options.ipv6) add("-6");
    if (!options.interface.empty()) {
        add("-e");
        add(options.interface);
    }

    bool probes = true;
    switch (options.discovery) {
    case Discovery::auto_:
        break;
    case Discovery::noPing:
        add("-Pn");
        probes = false;
        break;
    case Discovery::pingOnly:
        add("-sn");
        break;
    case Discovery::listOnly:
        add("-sL");
        probes = false;
        break;
    }
    if (probes) {
        if (options.pingEcho) add("-PE");
        if (options.pingTimestamp) add("-PP");
        if (options.pingNetmask) add("-PM");
        if (!options.probeSYN.empty()) add("-PS" + options.probeSYN);
        if (!options.probeACK.empty()) add("-PA" + options.probeACK);
        if (!options.probeUDP.empty()) add("-PU" + options.probeUDP);
    }

    if (options.dns == Options::DNS::always) add("-R");
    if (options.dns == Options::DNS::never) add("-n");
    if (const auto servers = options.dnsServerList();
        !servers.empty() && options.dns != Options::DNS::never) {
        add("--dns-servers");
        add(joined(servers, ","));
    }

    if (options.traceroute && !listOnly && !options.aggressive) add("--traceroute");

    if (portScanning) {
        if (options.ipProtocols) {
            add("-sO");
        } else {
            if (const auto flag = techniqueFlag(options.tcp); !flag.empty()) add(std::string(flag));
            if (options.udp) add("-sU");
            switch (options.portMode) {
            case Options::PortMode::top:
                add("--top-ports");
                add(std::to_string(options.topPorts));
                break;
            case Options::PortMode::fast:
                add("-F");
                break;
            case Options::PortMode::list:
                add("-p");
                add(options.portList);
                break;
            case Options::PortMode::all:
                add("-p-");
                break;
            }
            if (!options.excludePorts.empty()) {
                add("--exclude-ports");
                add(options.excludePorts);
            }
        }
        if (options.sequential) add("-r");
        if (options.openOnly) add("--open");
        bool osDetection = false;
        if (options.aggressive) {
            add("-A");
            osDetection = true;
        } else {
            const bool versionDetection = options.versions && !options.ipProtocols &&
                                          options.tcp != Options::TCPTechnique::ack &&
                                          (options.tcp != Options::TCPTechnique::none || options.udp);
            if (versionDetection) {
                add("-sV");
                if (options.versionIntensity != 7) {
                    add("--version-intensity");
                    add(std::to_string(options.versionIntensity));
                }
            }
            if (options.os) {
                add("-O");
                osDetection = true;
            }
        }
        if (osDetection) {
            if (options.osGuess) add("--osscan-guess");
            if (options.osLimit) add("--osscan-limit");
        }
    }

    if (!listOnly) {
        std::vector<std::string> scripts;
        for (auto category : options.scriptCategories) // std::set keeps the declaration order
            scripts.emplace_back(categoryExpression(category));
        for (auto name : allowedScriptNames)
            if (options.scripts.contains(std::string(name))) scripts.emplace_back(name);
        if (!scripts.empty()) {
            add("--script");
            add(joined(scripts, ","));
        }
    }

    add("-T" + std::to_string(options.timing));

    if (options.minRate) {
        add("--min-rate");
        add(std::to_string(*options.minRate));
    }
    if (options.maxRate) {
        add("--max-rate");
        add(std::to_string(*options.maxRate));
    }
    if (options.maxRetries) {
        add("--max-retries");
        add(std::to_string(*options.maxRetries));
    }
    if (options.hostTimeoutSeconds) {
        add("--host-timeout");
        add(std::to_string(*options.hostTimeoutSeconds) + "s");
    }
    if (options.scanDelayMs) {
        add("--scan-delay");
        add(std::to_string(*options.scanDelayMs) + "ms");
    }

    if (const auto excluded = options.exclusions(); !excluded.empty()) {
        add("--exclude");
        add(joined(excluded, ","));
    }

    for (const char* tail : {"-v", "--reason", "--stats-every", "2s"})
        add(tail);
    return arguments;
}

std::string commandPreview(const Options& options) {
    std::vector<std::string> elements{"nmap"};
    try {
        auto arguments = scanArguments(options);
        elements.insert(elements.end(), arguments.begin(), arguments.end());
    } catch (const Options::Invalid&) {
        // An invalid form still shows what it would scan.
    }
    for (auto& target : options.scanTargets())
        elements.push_back(std::move(target));
    std::string preview;
    for (const auto& element : elements) {
        if (!preview.empty()) preview += ' ';
        if (element.find_first_of(" (") != std::string::npos)
            preview += "'" + element + "'";
        else
            preview += element;
    }
    return preview;
}

} // namespace qen
