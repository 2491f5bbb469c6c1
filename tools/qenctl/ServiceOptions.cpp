#include "tools/qenctl/ServiceOptions.h"

#include "platform/base/RandomUUID.h"
#include "protocol/UUIDText.h"

#include <algorithm>
#include <charconv>

namespace qenctl {

const std::string& Reader::take(std::string_view what) {
    if (done()) throw UsageError("expected " + std::string(what));
    return arguments_[next_++];
}

std::int64_t number(const std::string& text, std::string_view what) {
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        throw UsageError(std::string(what) + " must be a number: " + text);
    return value;
}

qen::IPv4Address ipv4Address(const std::string& text) {
    auto parsed = qen::IPv4Address::parse(text);
    if (!parsed) throw UsageError("not an IPv4 address: " + text);
    return *parsed;
}

namespace {

// "A.B.C.D/P" with P in 0–32.
std::pair<qen::IPv4Address, std::int64_t> addressWithPrefix(const std::string& text,
                                                            std::string_view option) {
    auto slash = text.find('/');
    if (slash == std::string::npos) throw UsageError(std::string(option) + " takes ADDRESS/PREFIX: " + text);
    auto prefix = number(text.substr(slash + 1), "the prefix");
    if (!qen::isValidPrefix(prefix)) throw UsageError("the prefix is 0–32: " + text);
    return {ipv4Address(text.substr(0, slash)), prefix};
}

} // namespace

bool ConfigOptions::take(Reader& reader) {
    const std::string option = reader.peek();
    if (option == "--dhcp" || option == "--manual" || option == "--off") {
        reader.take(option);
        mode_ = option == "--dhcp"  ? qen::IPv4Mode::dhcp
                : option == "--off" ? qen::IPv4Mode::off
                                    : qen::IPv4Mode::manual;
    } else if (option == "--ip") {
        reader.take(option);
        address_ = addressWithPrefix(reader.take("ADDRESS/PREFIX after --ip"), "--ip");
    } else if (option == "--router") {
        reader.take(option);
        router_ = ipv4Address(reader.take("an address after --router"));
    } else if (option == "--no-router") {
        reader.take(option);
        router_ = std::optional<qen::IPv4Address>();
    } else if (option == "--dns") {
        reader.take(option);
        if (!dns_) dns_.emplace();
        dns_->push_back(ipv4Address(reader.take("an address after --dns")));
    } else if (option == "--no-dns") {
        reader.take(option);
        dns_.emplace();
    } else if (option == "--search") {
        reader.take(option);
        if (!search_) search_.emplace();
        // The helper checks the domain and names a bad one in its event.
        search_->push_back(reader.take("a domain after --search"));
    } else if (option == "--no-search") {
        reader.take(option);
        search_.emplace();
    } else if (option == "--route") {
        reader.take(option);
        auto [destination, prefix] = addressWithPrefix(reader.take("DEST/PREFIX after --route"), "--route");
        if (reader.done() || reader.peek() != "via")
            throw UsageError("--route takes DEST/PREFIX via GATEWAY");
        reader.take("via");
        auto gateway = ipv4Address(reader.take("a gateway after via"));
        newRoutes_.push_back({qen::randomUUID(), {destination, prefix}, gateway});
    } else if (option == "--no-routes") {
        reader.take(option);
        dropRoutes_ = true;
        newRoutes_.clear();
    } else {
        return false;
    }
    touched_ = true;
    return true;
}

qen::ServiceConfig ConfigOptions::applyTo(qen::ServiceConfig config) const {
    if (address_) {
        config.mode = qen::IPv4Mode::manual;
        config.address = address_->first;
        config.prefix = address_->second;
    }
    if (mode_) {
        if (*mode_ != qen::IPv4Mode::manual && (address_ || (router_ && *router_)))
            throw UsageError("--ip and --router need a manual configuration, not --dhcp or --off");
        config.mode = *mode_;
    }
    if (router_ && *router_ && config.mode != qen::IPv4Mode::manual)
        throw UsageError("--router needs a manual configuration: add --ip ADDRESS/PREFIX");
    if (router_) config.router = *router_;
    if (config.mode != qen::IPv4Mode::manual) {
        // Only a manual configuration has an address and a router; the store keeps none otherwise.
        config.address.reset();
        config.prefix.reset();
        config.router.reset();
    } else if (!config.address || !config.prefix) {
        throw UsageError("--manual needs an address: add --ip ADDRESS/PREFIX");
    }
    if (dns_) config.dnsServers = *dns_;
    if (search_) config.searchDomains = *search_;
    if (dropRoutes_) config.routes.clear();
    for (const auto& route : newRoutes_) {
        // A route to the same destination is replaced, as the kernel's table holds one per destination.
        std::erase_if(config.routes,
                      [&](const qen::StaticRoute& kept) { return kept.destination == route.destination; });
        config.routes.push_back(route);
    }
    for (auto& route : config.routes)
        if (auto canonical = qen::canonicalUUIDText(route.id)) route.id = *canonical;
    return config;
}

} // namespace qenctl
