// The service options of qenctl applied to a service's current configuration: what is
// not named stays as it was.

#include "tools/qenctl/ServiceOptions.h"

#include <gtest/gtest.h>

namespace qenctl {
namespace {

qen::IPv4Address ip(const char* text) {
    return *qen::IPv4Address::parse(text);
}

// A manual service with everything set, as an administrator's nmcli would leave it.
qen::ServiceConfig office() {
    qen::ServiceConfig config;
    config.mode = qen::IPv4Mode::manual;
    config.address = ip("10.0.20.5");
    config.prefix = 24;
    config.router = ip("10.0.20.1");
    config.dnsServers = {ip("10.0.20.53")};
    config.searchDomains = {"office.example"};
    config.routes = {{"6F1A62F4-6C1B-4C58-9A52-6A1C1D6E7F80", {ip("10.1.0.0"), 16}, ip("10.0.20.254")}};
    return config;
}

qen::ServiceConfig applied(const Arguments& arguments, qen::ServiceConfig base = office()) {
    Reader reader(arguments);
    ConfigOptions options;
    while (!reader.done())
        if (!options.take(reader)) throw UsageError("unknown option " + reader.peek());
    return options.applyTo(std::move(base));
}

struct Change {
    const char* name;
    Arguments arguments;
    std::function<void(qen::ServiceConfig&)> expected; // applied to office()
};

class ServiceOptionChanges : public ::testing::TestWithParam<Change> {};

TEST_P(ServiceOptionChanges, ChangeOnlyWhatTheyName) {
    auto expected = office();
    GetParam().expected(expected);
    auto result = applied(GetParam().arguments);
    EXPECT_EQ(result, expected);
    // Routes compare without their IDs; a kept route keeps its ID too.
    for (const auto& route : result.routes) {
        if (route.destination == office().routes[0].destination &&
            route.gateway == office().routes[0].gateway) {
            EXPECT_EQ(route.id, office().routes[0].id);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Qenctl, ServiceOptionChanges,
    ::testing::Values(
        Change{"dnsOnly", {"--dns", "10.0.20.99"}, [](auto& c) { c.dnsServers = {ip("10.0.20.99")}; }},
        Change{"twoDns",
               {"--dns", "10.0.20.99", "--dns", "10.0.20.98"},
               [](auto& c) {
                   c.dnsServers = {ip("10.0.20.99"), ip("10.0.20.98")};
               }},
        Change{"noDns", {"--no-dns"}, [](auto& c) { c.dnsServers.clear(); }},
        Change{"search", {"--search", "lab.example"}, [](auto& c) { c.searchDomains = {"lab.example"}; }},
        Change{"noSearch", {"--no-search"}, [](auto& c) { c.searchDomains.clear(); }},
        Change{"router", {"--router", "10.0.20.2"}, [](auto& c) { c.router = ip("10.0.20.2"); }},
        Change{"noRouter", {"--no-router"}, [](auto& c) { c.router.reset(); }},
        Change{"address",
               {"--ip", "10.0.20.6/23"},
               [](auto& c) {
                   c.address = ip("10.0.20.6");
                   c.prefix = 23;
               }},
        Change{"dhcpDropsAddressKeepsDnsAndRoutes",
               {"--dhcp"},
               [](auto& c) {
                   c.mode = qen::IPv4Mode::dhcp;
                   c.address.reset();
                   c.prefix.reset();
                   c.router.reset();
               }},
        Change{"off",
               {"--off"},
               [](auto& c) {
                   c.mode = qen::IPv4Mode::off;
                   c.address.reset();
                   c.prefix.reset();
                   c.router.reset();
               }},
        Change{"routeAdded",
               {"--route", "192.168.7.0/24", "via", "10.0.20.7"},
               [](auto& c) {
                   c.routes.push_back({"", {ip("192.168.7.0"), 24}, ip("10.0.20.7")});
               }},
        Change{"routeToTheSameDestinationReplaced",
               {"--route", "10.1.0.0/16", "via", "10.0.20.253"},
               [](auto& c) {
                   c.routes = {{"", {ip("10.1.0.0"), 16}, ip("10.0.20.253")}};
               }},
        Change{"noRoutesThenOne",
               {"--no-routes", "--route", "0.0.0.0/0", "via", "10.0.20.1"},
               [](auto& c) {
                   c.routes = {{"", {ip("0.0.0.0"), 0}, ip("10.0.20.1")}};
               }},
        Change{"noRoutes", {"--no-routes"}, [](auto& c) { c.routes.clear(); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServiceOptions, ManualFromDHCPNeedsAnAddressAndTakesOne) {
    qen::ServiceConfig dhcp;
    EXPECT_THROW(applied({"--manual"}, dhcp), UsageError);
    auto manual = applied({"--manual", "--ip", "192.0.2.5/24", "--router", "192.0.2.1"}, dhcp);
    EXPECT_EQ(manual.mode, qen::IPv4Mode::manual);
    EXPECT_EQ(manual.address, ip("192.0.2.5"));
    EXPECT_EQ(manual.router, ip("192.0.2.1"));
    // --ip alone is manual too, as it always was.
    EXPECT_EQ(applied({"--ip", "192.0.2.5/24"}, dhcp).mode, qen::IPv4Mode::manual);
    EXPECT_THROW(applied({"--router", "192.0.2.1"}, dhcp), UsageError);
}

TEST(ServiceOptions, NewRoutesGetUpperCaseIDsOfTheirOwn) {
    auto config = applied(
        {"--route", "192.168.7.0/24", "via", "10.0.20.7", "--route", "192.168.8.0/24", "via", "10.0.20.7"});
    ASSERT_EQ(config.routes.size(), 3u);
    EXPECT_NE(config.routes[1].id, config.routes[2].id);
    for (const auto& route : config.routes) {
        EXPECT_EQ(route.id.size(), 36u);
        EXPECT_EQ(route.id.find_first_of("abcdef"), std::string::npos) << route.id;
    }
}

TEST(ServiceOptions, BadValuesAreUsageErrors) {
    const std::vector<Arguments> bad{
        {"--ip", "10.0.0.5"},                       // no prefix
        {"--ip", "10.0.0.5/33"},                    // prefix out of range
        {"--ip", "10.0.0.256/24"},                  // not an address
        {"--router"},                               // no value
        {"--dns", "dns.example"},                   // a name, not an address
        {"--route", "10.9.0.0/16"},                 // no gateway
        {"--route", "10.9.0.0/16", "10.0.0.1"},     // no "via"
        {"--route", "10.9.0.0/16", "via", "gw"},    // gateway not an address
        {"--route", "10.9.0.0", "via", "10.0.0.1"}, // destination without prefix
        {"--frobnicate"},                           // unknown
        {"--dhcp", "--router", "10.0.0.1"},         // a router without an address
        {"--off", "--ip", "10.0.0.5/24"},           // contradicts itself
    };
    for (const auto& arguments : bad)
        EXPECT_THROW(applied(arguments), UsageError)
            << arguments[0] << (arguments.size() > 1 ? " " + arguments[1] : "");
}

} // namespace
} // namespace qenctl
