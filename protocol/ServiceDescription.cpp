#include "protocol/ServiceDescription.h"

#include "protocol/Bilingual.h"
#include "protocol/Joined.h"

namespace qen {

std::string summary(const ServiceConfig& config) {
    switch (config.mode) {
    case IPv4Mode::dhcp:
        return "DHCP";
    case IPv4Mode::off:
        return localized("Vypnuto", "Off");
    case IPv4Mode::manual:
        break;
    }
    const auto subnet = config.subnet();
    std::string text = subnet ? config.address->text() + "/" + std::to_string(subnet->prefix)
                              : localized("Statická", "Static");
    if (config.router) text += " → " + config.router->text();
    return text;
}

Details configDetails(const ServiceConfig& config, std::string_view labelPrefix) {
    const auto label = [&](std::string text) {
        return labelPrefix.empty() ? text : std::string(labelPrefix) + " – " + text;
    };
    Details rows;
    std::string mode;
    switch (config.mode) {
    case IPv4Mode::dhcp:
        mode = "DHCP";
        break;
    case IPv4Mode::off:
        mode = "vypnuto";
        break;
    case IPv4Mode::manual:
        mode = localized("statická", "static");
        break;
    }
    rows.push_back({label("IPv4"), mode});
    if (config.mode == IPv4Mode::manual) {
        if (config.address && config.prefix) {
            rows.push_back({label(localized("IP adresa", "IP address")),
                            config.address->text() + "/" + std::to_string(*config.prefix)});
            rows.push_back(
                {label(localized("Maska", "Mask")),
                 isValidPrefix(*config.prefix) ? IPv4Address{maskForPrefix(*config.prefix)}.text() : "—"});
        }
        rows.push_back({label("Gateway"), config.router ? config.router->text() : "—"});
    }
    if (!config.dnsServers.empty()) {
        std::vector<std::string> servers;
        for (const auto& server : config.dnsServers)
            servers.push_back(server.text());
        rows.push_back({label("DNS"), joined(servers)});
    }
    if (!config.searchDomains.empty())
        rows.push_back(
            {label(localized("Vyhledávací domény", "Search domains")), joined(config.searchDomains)});
    for (const auto& route : config.routes)
        rows.push_back(
            {label(localized("Trasa", "Route")), route.destination.text() + " → " + route.gateway.text()});
    return rows;
}

} // namespace qen
