#include "netconfig/ConfigurationReader.h"

#include "protocol/UUIDText.h"
#include "testsupport/NetprefsTestSupport.h"
#include "testsupport/PreferencesErrorAssertion.h"

#include <gtest/gtest.h>

namespace qen {
namespace {

using namespace netprefs_testing;

IPv4Address ip(const char* text) {
    return *IPv4Address::parse(text);
}

// A store with one current set whose services are given as entity dictionaries.
std::string storeWith(const Json& services, const Json& vlans = Json::object(), const Json& order = Json()) {
    Json serviceLinks = Json::object();
    Json serviceOrder = Json::array();
    for (const auto& [serviceID, entry] : services.items()) {
        serviceLinks[serviceID] = {{"__LINK__", "/NetworkServices/" + serviceID}};
        serviceOrder.push_back(serviceID);
    }
    Json store = {
        {"CurrentSet", "/Sets/SET"},
        {"NetworkServices", services},
        {"Sets",
         {{"SET",
           {{"UserDefinedName", "Automatic"},
            {"Network",
             {{"Global", {{"IPv4", {{"ServiceOrder", order.is_null() ? serviceOrder : order}}}}},
              {"Service", serviceLinks}}}}}}},
        {"VirtualNetworkInterfaces", {{"VLAN", vlans}}},
    };
    return store.dump(2);
}

Json ethernetInterface(const char* name) {
    return {{"DeviceName", name},
            {"Hardware", "Ethernet"},
            {"Type", "Ethernet"},
            {"UserDefinedName", "Ethernet"}};
}

class ConfigurationReaderTest : public ::testing::Test {
  protected:
    TempRoot root;
    NetworkPreferencesFactory factory =
        makeFactory(root, {ethernet("en10", "00:E0:4C:68:00:10", "USB 10/100/1000 LAN"),
                           wifi("en0", "3C:22:FB:01:02:0A"),
                           ethernet("en2", "3C:22:FB:01:02:02"),
                           {"bridge0", "Bridge", std::nullopt, "Bridge"}});
    ConfigurationReader reader{factory};

    ConfigurationSnapshot read(const std::string& store) {
        root.writeStore(store);
        return reader.tryReadConfiguration();
    }

    ServiceInfo readOne(const Json& entry) {
        auto snapshot = read(storeWith({{"S1", entry}}));
        EXPECT_EQ(snapshot.services.size(), 1u);
        return snapshot.services.empty() ? ServiceInfo{} : snapshot.services[0];
    }
};

TEST_F(ConfigurationReaderTest, IPv4ModeFollowsTheMethodAndTheEnabledFlag) {
    struct Case {
        const char* name;
        Json ipv4;
        IPv4Mode mode;
        std::optional<std::string> raw;
    } cases[] = {
        {"DHCP", {{"ConfigMethod", "DHCP"}}, IPv4Mode::dhcp, "DHCP"},
        {"Manual", {{"ConfigMethod", "Manual"}}, IPv4Mode::manual, "Manual"},
        {"INFORM", {{"ConfigMethod", "INFORM"}}, IPv4Mode::dhcp, "INFORM"},
        {"BOOTP", {{"ConfigMethod", "BOOTP"}}, IPv4Mode::dhcp, "BOOTP"},
        {"Off", {{"ConfigMethod", "Off"}}, IPv4Mode::off, "Off"},
        {"disabled Manual", {{"ConfigMethod", "Manual"}, {"__INACTIVE__", 1}}, IPv4Mode::off, "Manual"},
        {"no method", Json::object(), IPv4Mode::off, std::nullopt},
        {"method not text", {{"ConfigMethod", 1}}, IPv4Mode::off, std::nullopt},
        {"only the disabled mark", {{"__INACTIVE__", 1}}, IPv4Mode::off, std::nullopt},
        {"no IPv4 protocol", Json(), IPv4Mode::off, std::nullopt},
    };
    for (const auto& c : cases) {
        Json entry = {{"Interface", ethernetInterface("en2")}};
        if (!c.ipv4.is_null()) entry["IPv4"] = c.ipv4;
        auto service = readOne(entry);
        EXPECT_EQ(service.config.mode, c.mode) << c.name;
        EXPECT_EQ(service.rawIPv4Method, c.raw) << c.name;
    }
}

TEST_F(ConfigurationReaderTest, ManualAddressMaskAndRouter) {
    struct Case {
        const char* name;
        Json ipv4;
        std::optional<IPv4Address> address;
        std::optional<int64_t> prefix;
        std::optional<IPv4Address> router;
    } cases[] = {
        {"complete",
         {{"ConfigMethod", "Manual"},
          {"Addresses", {"10.0.0.5"}},
          {"SubnetMasks", {"255.255.255.0"}},
          {"Router", "10.0.0.1"}},
         ip("10.0.0.5"),
         24,
         ip("10.0.0.1")},
        {"non-contiguous mask",
         {{"Addresses", {"10.0.0.5"}}, {"SubnetMasks", {"255.255.0.255"}}},
         ip("10.0.0.5"),
         std::nullopt,
         std::nullopt},
        {"first entries count",
         {{"Addresses", {"10.0.0.5", "10.0.0.6"}}, {"SubnetMasks", {"255.0.0.0", "255.255.0.0"}}},
         ip("10.0.0.5"),
         8,
         std::nullopt},
        {"unparsable",
         {{"Addresses", {"10.0.0.05"}}, {"SubnetMasks", {"24"}}, {"Router", "gateway"}},
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"wrong types",
         {{"Addresses", "10.0.0.5"}, {"SubnetMasks", Json::array()}, {"Router", {"10.0.0.1"}}},
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"mixed list", {{"Addresses", {"10.0.0.5", 7}}}, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto service = readOne({{"IPv4", c.ipv4}});
        EXPECT_EQ(service.config.address, c.address) << c.name;
        EXPECT_EQ(service.config.prefix, c.prefix) << c.name;
        EXPECT_EQ(service.config.router, c.router) << c.name;
    }
}

TEST_F(ConfigurationReaderTest, RoutesFromTheirDictionaries) {
    struct Case {
        const char* name;
        Json dictionary;
        std::optional<IPv4Subnet> destination;
    } cases[] = {
        {"dotted mask",
         {{"DestinationAddress", "10.1.2.0"},
          {"SubnetMask", "255.255.255.0"},
          {"GatewayAddress", "10.0.0.1"}},
         IPv4Subnet{ip("10.1.2.0"), 24}},
        {"slash prefix",
         {{"DestinationAddress", "10.1.2.0"}, {"SubnetMask", "/24"}, {"GatewayAddress", "10.0.0.1"}},
         IPv4Subnet{ip("10.1.2.0"), 24}},
        {"bare prefix",
         {{"DestinationAddress", "10.1.2.0"}, {"SubnetMask", "24"}, {"GatewayAddress", "10.0.0.1"}},
         IPv4Subnet{ip("10.1.2.0"), 24}},
        {"no mask",
         {{"DestinationAddress", "10.1.2.3"}, {"GatewayAddress", "10.0.0.1"}},
         IPv4Subnet{ip("10.1.2.3"), 32}},
        {"mask not text",
         {{"DestinationAddress", "10.1.2.3"}, {"SubnetMask", 24}, {"GatewayAddress", "10.0.0.1"}},
         IPv4Subnet{ip("10.1.2.3"), 32}},
        {"unreadable mask",
         {{"DestinationAddress", "10.1.2.3"}, {"SubnetMask", "33"}, {"GatewayAddress", "10.0.0.1"}},
         IPv4Subnet{ip("10.1.2.3"), 32}},
        {"host bits reduced",
         {{"DestinationAddress", "10.1.2.3"}, {"SubnetMask", "255.255.0.0"}, {"GatewayAddress", "10.0.0.1"}},
         IPv4Subnet{ip("10.1.0.0"), 16}},
        {"bad gateway", {{"DestinationAddress", "10.1.2.0"}, {"GatewayAddress", "10.0.0.256"}}, std::nullopt},
        {"no destination", {{"GatewayAddress", "10.0.0.1"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto route = ConfigurationReader::routeFromDictionary(c.dictionary);
        ASSERT_EQ(route.has_value(), c.destination.has_value()) << c.name;
        if (!route) continue;
        EXPECT_EQ(route->destination, *c.destination) << c.name;
        EXPECT_EQ(route->gateway, ip("10.0.0.1")) << c.name;
        EXPECT_TRUE(isUUIDText(route->id)) << c.name;
    }
}

TEST_F(ConfigurationReaderTest, BadRouteIsDroppedAndEveryReadGivesNewRouteIDs) {
    Json entry = {
        {"IPv4",
         {{"ConfigMethod", "DHCP"},
          {"AdditionalRoutes",
           {{{"DestinationAddress", "10.1.0.0"},
             {"SubnetMask", "255.255.0.0"},
             {"GatewayAddress", "10.0.0.1"}},
            {{"DestinationAddress", "10.2.0.0"}, {"GatewayAddress", "nowhere"}},
            {{"DestinationAddress", "10.3.0.0"}, {"SubnetMask", "16"}, {"GatewayAddress", "10.0.0.2"}}}}}}};
    auto first = readOne(entry);
    auto second = readOne(entry);
    ASSERT_EQ(first.config.routes.size(), 2u);
    EXPECT_EQ(first.config.routes[1].destination, (IPv4Subnet{ip("10.3.0.0"), 16}));
    EXPECT_NE(first.config.routes[0].id, second.config.routes[0].id);
    EXPECT_EQ(first, second); // route equality ignores the IDs

    entry["IPv4"]["AdditionalRoutes"].push_back("not a dictionary");
    EXPECT_TRUE(readOne(entry).config.routes.empty());
}

TEST_F(ConfigurationReaderTest, DNSServersAndSearchDomains) {
    auto service = readOne({{"DNS",
                             {{"ServerAddresses", {"8.8.8.8", "dns.example.com", 53, "1.1.1.1"}},
                              {"SearchDomains", {"example.com", " odd entry"}},
                              {"__INACTIVE__", 1}}}});
    EXPECT_EQ(service.config.dnsServers, (std::vector<IPv4Address>{ip("8.8.8.8"), ip("1.1.1.1")}));
    EXPECT_EQ(service.config.searchDomains, (std::vector<std::string>{"example.com", " odd entry"}));

    service = readOne({{"DNS", {{"ServerAddresses", "8.8.8.8"}, {"SearchDomains", {"example.com", 7}}}}});
    EXPECT_TRUE(service.config.dnsServers.empty());
    EXPECT_TRUE(service.config.searchDomains.empty());
}

TEST_F(ConfigurationReaderTest, NameEnabledAndInterface) {
    ServiceConfig off;
    off.mode = IPv4Mode::off;
    auto snapshot = read(storeWith({
        {"S1", {{"UserDefinedName", "Office"}, {"Interface", ethernetInterface("en2")}}},
        {"S2",
         {{"__INACTIVE__", 1},
          {"Interface", {{"DeviceName", "en0"}, {"Hardware", "AirPort"}, {"Type", "Ethernet"}}}}},
        {"S3", {{"UserDefinedName", 5}}},
    }));
    ASSERT_EQ(snapshot.services.size(), 3u);
    EXPECT_EQ(snapshot.services[0], (ServiceInfo{"S1", "Office", true, "en2", "Ethernet", off, {}}));
    EXPECT_EQ(snapshot.services[1], (ServiceInfo{"S2", "S2", false, "en0", "IEEE80211", off, {}}));
    EXPECT_EQ(snapshot.services[2], (ServiceInfo{"S3", "S3", true, std::nullopt, std::nullopt, off, {}}));
}

TEST_F(ConfigurationReaderTest, ServicesOfTheCurrentSetInItsOrder) {
    Json store = Json::parse(storeWith({{"B", {{"UserDefinedName", "b"}}}, {"A", {{"UserDefinedName", "a"}}}},
                                       Json::object(), Json::array({"A", "gone", "B"})));
    store["NetworkServices"]["OTHER"] = {{"UserDefinedName", "in another set"}};
    store["Sets"]["SET"]["Network"]["Service"]["MISSING"] = {{"__LINK__", "/NetworkServices/MISSING"}};
    auto snapshot = read(store.dump());
    ASSERT_EQ(snapshot.services.size(), 2u);
    EXPECT_EQ(snapshot.services[0].id, "B");
    EXPECT_EQ(snapshot.services[1].id, "A");
    EXPECT_EQ(snapshot.serviceOrder, (std::vector<std::string>{"A", "gone", "B"}));

    store.erase("CurrentSet");
    snapshot = read(store.dump());
    EXPECT_TRUE(snapshot.services.empty());
    EXPECT_TRUE(snapshot.serviceOrder.empty());
}

TEST_F(ConfigurationReaderTest, VLANsSortedByParentThenTag) {
    auto snapshot = read(
        storeWith(Json::object(), {
                                      {"vlan0", {{"Device", "en2"}, {"Tag", 100}}},
                                      {"vlan1", {{"Device", "en10"}, {"Tag", 7}, {"UserDefinedName", "Lab"}}},
                                      {"vlan2", {{"Device", "en2"}, {"Tag", 5}}},
                                      {"vlan3", {{"Device", "en9"}, {"Tag", 6}}},   // adapter gone
                                      {"vlan4", {{"Device", "en2"}}},               // no tag
                                      {"vlan5", {{"Device", "en2"}, {"Tag", "8"}}}, // not a number
                                      {"vlan6", {{"Tag", 9}}},                      // no parent
                                  }));
    ASSERT_EQ(snapshot.vlans.size(), 3u);
    EXPECT_EQ(snapshot.vlans[0], (VLANInfo{"vlan1", 7, "en10", "Lab", std::nullopt}));
    EXPECT_EQ(snapshot.vlans[1], (VLANInfo{"vlan2", 5, "en2", "VLAN 5", std::nullopt}));
    EXPECT_EQ(snapshot.vlans[2], (VLANInfo{"vlan0", 100, "en2", "VLAN 100", std::nullopt}));
}

TEST_F(ConfigurationReaderTest, Interfaces) {
    auto snapshot = read("{}");
    std::vector<PhysicalInterfaceInfo> all{{"en10", "00:e0:4c:68:00:10", "USB 10/100/1000 LAN", "Ethernet"},
                                           {"en0", "3c:22:fb:01:02:0a", "Wi-Fi", "IEEE80211"},
                                           {"en2", "3c:22:fb:01:02:02", "Ethernet", "Ethernet"},
                                           {"bridge0", std::nullopt, "Bridge", "Bridge"}};
    EXPECT_EQ(snapshot.allInterfaces, all);
    EXPECT_EQ(snapshot.physicalInterfaces, (std::vector<PhysicalInterfaceInfo>{all[2], all[0]}));
}

TEST_F(ConfigurationReaderTest, UnreadableStoreIsToldApartFromAnEmptyOne) {
    auto empty = reader.tryReadConfiguration(); // no store file yet: a system without services
    EXPECT_TRUE(empty.services.empty());
    EXPECT_EQ(empty.allInterfaces.size(), 4u);

    root.writeStore("{ damaged");
    EXPECT_TRUE(throwsPreferencesError([&] { reader.tryReadConfiguration(); }, PreferencesStatus::failed,
                                       "The network configuration store is not valid JSON"));
    EXPECT_EQ(reader.readConfiguration(), ConfigurationSnapshot{});
}

// A kernel that cannot be asked takes the interfaces out of the snapshot, not the store.
TEST_F(ConfigurationReaderTest, KernelThatCannotBeAskedLeavesOnlyTheInterfacesOut) {
    root.writeStore(
        storeWith({{"S1", {{"UserDefinedName", "Office"}, {"Interface", ethernetInterface("en2")}}}}));
    NetworkPreferencesFactory refused(root.paths(),
                                      std::make_shared<RefusingKernelInterfaces>("Netlink refused"),
                                      std::make_shared<NoSystemApplier>());
    ConfigurationSnapshot snapshot = ConfigurationReader(refused).tryReadConfiguration();
    EXPECT_TRUE(snapshot.allInterfaces.empty());
    EXPECT_TRUE(snapshot.physicalInterfaces.empty());
    ASSERT_EQ(snapshot.services.size(), 1u);
    EXPECT_EQ(snapshot.services[0].name, "Office");
    EXPECT_EQ(snapshot.services[0].bsdName, "en2");
}

TEST_F(ConfigurationReaderTest, ReadsThroughAGivenReferenceWithItsUncommittedChanges) {
    root.writeStore(storeWith({{"S1", {{"UserDefinedName", "Office"}}}}));
    auto preferences = factory.create("test");
    preferences->copyService("S1")->setName("Renamed");
    EXPECT_EQ(reader.readConfiguration(preferences.get()).services.at(0).name, "Renamed");
    EXPECT_EQ(reader.readConfiguration().services.at(0).name, "Office");
}

TEST_F(ConfigurationReaderTest, CodedWithTheFieldNames) {
    ConfigurationSnapshot snapshot;
    ServiceConfig config;
    snapshot.services = {{"S1", "Office", true, "en2", "Ethernet", config, "DHCP"},
                         {"S2", "S2", false, {}, {}, config, {}}};
    snapshot.vlans = {{"vlan0", 10, "en2", "VLAN 10", 1500}, {"vlan1", 11, "en2", "VLAN 11", std::nullopt}};
    snapshot.physicalInterfaces = {{"en2", "3c:22:fb:01:02:02", "Ethernet", "Ethernet"}};
    snapshot.allInterfaces = {{"bridge0", std::nullopt, "Bridge", "Bridge"}};
    snapshot.serviceOrder = {"S1"};
    Json configJson = config;
    Json expected = {
        {"services",
         {{{"id", "S1"},
           {"name", "Office"},
           {"enabled", true},
           {"bsdName", "en2"},
           {"interfaceType", "Ethernet"},
           {"config", configJson},
           {"rawIPv4Method", "DHCP"}},
          {{"id", "S2"}, {"name", "S2"}, {"enabled", false}, {"config", configJson}}}},
        {"vlans",
         {{{"bsdName", "vlan0"}, {"tag", 10}, {"parentBSD", "en2"}, {"name", "VLAN 10"}, {"mtu", 1500}},
          {{"bsdName", "vlan1"}, {"tag", 11}, {"parentBSD", "en2"}, {"name", "VLAN 11"}}}},
        {"physicalInterfaces",
         {{{"bsdName", "en2"},
           {"mac", "3c:22:fb:01:02:02"},
           {"displayName", "Ethernet"},
           {"interfaceType", "Ethernet"}}}},
        {"allInterfaces", {{{"bsdName", "bridge0"}, {"displayName", "Bridge"}, {"interfaceType", "Bridge"}}}},
        {"serviceOrder", {"S1"}},
    };
    EXPECT_EQ(Json(snapshot).dump(), expected.dump());
}

TEST(ConfigurationReaderKernel, VLANMTUComesFromTheKernel) {
    NetworkNamespace ns;
    ns.ip({"link", "add", "en2", "type", "veth", "peer", "name", "vlan0"});
    ns.ip({"link", "set", "vlan0", "mtu", "1400"});
    TempRoot root;
    NetworkPreferencesFactory factory(root.paths(), std::make_shared<NetlinkKernelInterfaces>(),
                                      std::make_shared<NoSystemApplier>());
    root.writeStore(storeWith(Json::object(), {{"vlan0", {{"Device", "en2"}, {"Tag", 10}}},
                                               {"vlan1", {{"Device", "en2"}, {"Tag", 11}}}}));
    auto inside = ns.enter();
    auto snapshot = ConfigurationReader(factory).readConfiguration();
    ASSERT_EQ(snapshot.vlans.size(), 2u);
    EXPECT_EQ(snapshot.vlans[0].mtu, 1400);
    EXPECT_EQ(snapshot.vlans[1].mtu, std::nullopt); // in the store, not yet in the kernel
}

} // namespace
} // namespace qen
