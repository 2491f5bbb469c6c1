#include "netconfig/ServiceValidation.h"

#include "protocol/Bilingual.h"
#include "protocol/Hashing.h"

namespace qen {

namespace {

bool isAlphanumeric(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// One label: an ASCII letter or digit, then up to 62 letters, digits or hyphens.
bool isDomainLabel(std::string_view label) {
    if (label.empty() || label.size() > 63 || !isAlphanumeric(label.front())) return false;
    for (char c : label)
        if (!isAlphanumeric(c) && c != '-') return false;
    return true;
}

// Labels joined by ".", optionally ending with one "." — the whole entry, as received:
// no trimming, and a trailing line break is not accepted either.
bool isValidSearchDomain(std::string_view entry) {
    if (!entry.empty() && entry.back() == '.') entry.remove_suffix(1);
    while (true) {
        const auto dot = entry.find('.');
        if (!isDomainLabel(entry.substr(0, dot))) return false;
        if (dot == std::string_view::npos) return true;
        entry.remove_prefix(dot + 1);
    }
}

ValidationIssue error(std::string message) {
    return {ValidationIssue::Severity::error, std::move(message)};
}
ValidationIssue warning(std::string message) {
    return {ValidationIssue::Severity::warning, std::move(message)};
}

} // namespace

std::vector<ValidationIssue> validate(const ServiceConfig& config) {
    std::vector<ValidationIssue> issues;
    const auto subnet = config.subnet();

    if (config.mode == IPv4Mode::manual) {
        if (!config.address) issues.push_back(error(localized("Chybí IP adresa.", "IP address is missing.")));
        if (!config.prefix || !isValidPrefix(*config.prefix))
            issues.push_back(
                error(localized("Chybí nebo je neplatná maska.", "Mask is missing or invalid.")));
        if (subnet) {
            const auto address = *config.address;
            const auto prefix = subnet->prefix;
            if (prefix <= 30 &&
                (address == subnet->network || address == broadcastAddress(subnet->network, prefix))) {
                issues.push_back(error(localized(
                    address.text() + " je adresa sítě nebo broadcast v " + subnet->text() + ".",
                    address.text() + " is the network or broadcast address of " + subnet->text() + ".")));
            }
            if (config.router) {
                const auto router = *config.router;
                if (!contains(*subnet, router)) {
                    issues.push_back(error(
                        localized("Gateway " + router.text() + " není v subnetu " + subnet->text() + ".",
                                  "Gateway " + router.text() + " is not in subnet " + subnet->text() + ".")));
                } else if (router == address) {
                    issues.push_back(error(localized("Gateway je stejná jako IP adresa.",
                                                     "The gateway is the same as the IP address.")));
                }
            }
        }
    }

    for (const auto& entry : config.searchDomains) {
        if (!isValidSearchDomain(entry))
            issues.push_back(error(localized("Neplatná vyhledávací doména „" + entry + "“.",
                                             "Invalid search domain “" + entry + "”.")));
    }

    // A route's mask is computed from its prefix when the route is stored, so a
    // prefix outside 0–32 is refused here, whatever the mode.
    for (const auto& route : config.routes) {
        if (!isValidPrefix(route.destination.prefix))
            issues.push_back(error(localized("Neplatná maska trasy " + route.destination.text() + ".",
                                             "Invalid mask of route " + route.destination.text() + ".")));
    }

    if (subnet) {
        for (const auto& route : config.routes) {
            if (!contains(*subnet, route.gateway))
                issues.push_back(warning(
                    localized("Gateway trasy " + route.destination.text() + " (" + route.gateway.text() +
                                  ") není v subnetu " + subnet->text() + ".",
                              "Gateway of route " + route.destination.text() + " (" + route.gateway.text() +
                                  ") is not in subnet " + subnet->text() + ".")));
        }
    }
    return issues;
}

void validateOrThrow(const ServiceConfig& config) {
    for (const auto& issue : validate(config))
        if (issue.severity == ValidationIssue::Severity::error) throw HelperError(issue.message);
}

} // namespace qen

std::size_t std::hash<qen::ValidationIssue>::operator()(const qen::ValidationIssue& issue) const noexcept {
    return qen::hashFields(static_cast<int>(issue.severity), issue.message);
}
