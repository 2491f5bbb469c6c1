// The writer's VLAN, service and MTU operations on a store in a temporary root.

#include "netconfig/ConfigurationReader.h"
#include "netconfig/SystemConfigWriter.h"
#include "platform/net/KernelMTU.h"
#include "protocol/Bilingual.h"
#include "testsupport/NetprefsTestSupport.h"

#include <gtest/gtest.h>

namespace qen {
namespace {

using namespace netprefs_testing;

const std::string eth = "11111111-1111-1111-1111-111111111111";
const std::string vlanService = "22222222-2222-2222-2222-222222222222";
const std::string otherSetService = "33333333-3333-3333-3333-333333333333";
const std::string wifiService = "44444444-4444-4444-4444-444444444444";
const std::string modemService = "55555555-5555-5555-5555-555555555555";
const std::string unnamed = "66666666-6666-6666-6666-666666666666";

std::string storeText() {
    std::string text = R"({
      "CurrentSet": "/Sets/SET",
      "Sets": {
        "SET": {"UserDefinedName": "Automatic", "Network": {
          "Global": {"IPv4": {"ServiceOrder": ["@ETH@", "@VLAN@", "@WIFI@", "@MODEM@", "@UNNAMED@"]}},
          "Service": {"@ETH@": {"__LINK__": "/NetworkServices/@ETH@"}, "@VLAN@": {"__LINK__": "/NetworkServices/@VLAN@"},
                      "@WIFI@": {"__LINK__": "/NetworkServices/@WIFI@"}, "@MODEM@": {"__LINK__": "/NetworkServices/@MODEM@"},
                      "@UNNAMED@": {"__LINK__": "/NetworkServices/@UNNAMED@"}}}},
        "AWAY": {"UserDefinedName": "Away", "Network": {
          "Global": {"IPv4": {"ServiceOrder": ["@OTHER@"]}},
          "Service": {"@OTHER@": {"__LINK__": "/NetworkServices/@OTHER@"}}}}},
      "NetworkServices": {
        "@ETH@": {"UserDefinedName": "Office",
                "Interface": {"DeviceName": "en2", "Hardware": "Ethernet", "Type": "Ethernet"},
                "IPv4": {"ConfigMethod": "Manual", "Addresses": ["10.0.0.5"], "SubnetMasks": ["255.255.255.0"]}},
        "@VLAN@": {"UserDefinedName": "VLAN 10 [en2]",
                 "Interface": {"DeviceName": "vlan0", "Hardware": "VLAN", "Type": "Ethernet"},
                 "IPv4": {"ConfigMethod": "DHCP"}},
        "@OTHER@": {"UserDefinedName": "VLAN 10 away",
                  "Interface": {"DeviceName": "vlan0", "Hardware": "VLAN", "Type": "Ethernet"}},
        "@WIFI@": {"UserDefinedName": "Wi-Fi",
                 "Interface": {"DeviceName": "en0", "Hardware": "AirPort", "Type": "Ethernet"}},
        "@MODEM@": {"UserDefinedName": "Modem",
                  "Interface": {"DeviceName": "modem0", "Hardware": "Modem", "Type": "PPP"}},
        "@UNNAMED@": {"Interface": {"DeviceName": "en3", "Hardware": "Ethernet", "Type": "Ethernet"},
                    "__INACTIVE__": true}},
      "VirtualNetworkInterfaces": {"VLAN": {"vlan0": {"Device": "en2", "Tag": 10, "UserDefinedName": "VLAN 10"}}}
    })";
    const std::vector<std::pair<std::string, std::string>> ids = {
        {"@ETH@", eth},          {"@VLAN@", vlanService},   {"@OTHER@", otherSetService},
        {"@WIFI@", wifiService}, {"@MODEM@", modemService}, {"@UNNAMED@", unnamed}};
    for (const auto& [placeholder, id] : ids)
        for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at))
            text.replace(at, placeholder.size(), id);
    return text;
}

ServiceConfig manual(const char* address, int64_t prefix, const char* router = nullptr) {
    ServiceConfig config;
    config.mode = IPv4Mode::manual;
    config.address = IPv4Address::parse(address);
    config.prefix = prefix;
    if (router) config.router = IPv4Address::parse(router);
    return config;
}

VLANCreateRequest entry(std::string parent, int64_t tag, std::string description = "", int64_t mtu = 1500,
                        bool primary = false, ServiceConfig config = {}) {
    return {std::move(parent), tag, std::move(description), std::move(config), primary, mtu};
}

std::string valueOf(const Details& details, std::string_view label) {
    for (const auto& row : details)
        if (row.label == label) return row.value;
    return "<none>";
}

class VLANOperationsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setCurrentLanguage(AppLanguage::en);
        root.writeStore(storeText());
        original = root.readStore();
    }
    void TearDown() override { setCurrentLanguage(AppLanguage::en); }

    std::string failureOf(const std::function<void()>& operation) {
        try {
            operation();
        } catch (const HelperError& error) {
            return error.message();
        }
        return "<no failure>";
    }

    ConfigurationSnapshot snapshot() { return ConfigurationReader(factory).readConfiguration(); }
    std::vector<std::string> order() { return snapshot().serviceOrder; }
    std::optional<ServiceInfo> service(const std::string& id) {
        auto preferences = factory.create("test");
        auto found = preferences->copyService(id);
        return found ? ConfigurationReader::readService(*found) : std::nullopt;
    }
    std::optional<int64_t> storedMTU(const std::string& id) {
        auto preferences = factory.create("test");
        auto found = preferences->copyService(id);
        return found ? found->interface()->mtu() : std::nullopt;
    }

    TempRoot root;
    NetworkPreferencesFactory factory =
        makeFactory(root, {ethernet("en2", "3c:22:fb:01:02:02"), ethernet("en3", "3c:22:fb:01:02:03"),
                           wifi("en0", "3c:22:fb:01:02:0a")});
    SystemConfigWriter writer{factory};
    std::string original;
};

// --- createVLANs ---

TEST_F(VLANOperationsTest, CreatesVLANsWithServicesEventsAndTheirMTU) {
    ServiceConfig config = manual("10.20.0.5", 24, "10.20.0.1");
    writer.createVLANs(
        {entry("en2", 20, "  Office ", 1400, true, config), entry("en3", 30, "", 1500, false)});

    ASSERT_EQ(writer.createdServiceIDs().size(), 2u);
    const auto& ids = writer.createdServiceIDs();
    EXPECT_EQ(storedMTU(ids[0]), 1400);
    EXPECT_EQ(storedMTU(ids[1]), 1500);
    EXPECT_EQ(order().front(), ids[0]);
    EXPECT_EQ(order().back(), ids[1]);
    EXPECT_EQ(service(ids[0])->name, "VLAN 20 – Office [en2]");
    EXPECT_EQ(service(ids[0])->config, config);
    EXPECT_EQ(service(ids[1])->name, "VLAN 30 [en3]");

    ASSERT_EQ(writer.actions().size(), 2u);
    const auto& event = writer.actions()[0];
    EXPECT_EQ(event.messageEN, "Created VLAN 20 on en2 (“VLAN 20 – Office [en2]”), 10.20.0.5/24 → 10.20.0.1");
    EXPECT_EQ(event.message, "Vytvořena VLAN 20 na en2 („VLAN 20 – Office [en2]“), 10.20.0.5/24 → 10.20.0.1");
    EXPECT_FALSE(event.test);
    const Details& details = *event.detailsEN;
    ASSERT_GE(details.size(), 8u);
    EXPECT_EQ(details[0], (LogDetail{"VLAN ID", "20"}));
    EXPECT_EQ(details[1], (LogDetail{"Description", "  Office "}));
    EXPECT_EQ(details[2], (LogDetail{"Adapter", "en2"}));
    EXPECT_EQ(details[3], (LogDetail{"MTU", "1400"}));
    EXPECT_EQ(details[4], (LogDetail{"Service", "VLAN 20 – Office [en2]"}));
    EXPECT_EQ(details[5], (LogDetail{"Service ID", ids[0]}));
    EXPECT_EQ(valueOf(details, "Parent adapter"), "en2");
    EXPECT_EQ(details.back(), (LogDetail{"Default route", "yes – service moved to the top of the order"}));
    EXPECT_EQ(event.details, event.detailsEN); // built once, stored for both
    EXPECT_EQ(valueOf(*writer.actions()[1].detailsEN, "Description"), "—");
    EXPECT_EQ(writer.actions()[1].detailsEN->back().value, "no – service moved to the end of the order");
}

// A kernel that cannot list its adapters fails the request in those words and the
// kernel's, never as an adapter that is not connected, and nothing is written.
TEST_F(VLANOperationsTest, KernelThatCannotBeAskedIsNotAnAdapterThatIsMissing) {
    NetworkPreferencesFactory refused(
        root.paths(), std::make_shared<RefusingKernelInterfaces>("Netlink: Operation not permitted"),
        std::make_shared<NoSystemApplier>());
    SystemConfigWriter refusedWriter{refused};
    const std::pair<const char*, std::function<void()>> requests[] = {
        {"createVLANs", [&] { refusedWriter.createVLANs({entry("en2", 20)}); }},
        {"configureUntagged",
         [&] { refusedWriter.configureUntagged("en4", "Office", manual("10.0.4.5", 24)); }},
    };
    for (const auto& [name, request] : requests) {
        EXPECT_EQ(failureOf(request), "Cannot list the network adapters: Netlink: Operation not permitted")
            << name;
        EXPECT_EQ(root.readStore(), original) << name;
    }
    setCurrentLanguage(AppLanguage::cs);
    EXPECT_EQ(failureOf(requests[0].second),
              "Nelze zjistit síťové adaptéry: Netlink: Operation not permitted");
}

TEST_F(VLANOperationsTest, CreatesSixtyFourVLANsInOneTransaction) {
    std::vector<VLANCreateRequest> entries;
    for (int tag = 100; tag < 164; ++tag)
        entries.push_back(entry(tag % 2 ? "en2" : "en3", tag));
    writer.createVLANs(entries);
    EXPECT_EQ(writer.createdServiceIDs().size(), 64u);
    EXPECT_EQ(snapshot().vlans.size(), 65u);
}

TEST_F(VLANOperationsTest, TakenNamesGetANumber) {
    writer.createVLANs({entry("en2", 20), entry("en3", 20)});
    writer.deleteVLANs({"vlan1"}); // the interface goes with its service; the name is free again
    writer.createVLANs({entry("en3", 21, "x"), entry("en2", 20, " \n")});
    EXPECT_EQ(service(writer.createdServiceIDs()[1])->name, "VLAN 20 [en2]");
    writer.transaction([](NetworkPreferences& preferences) {
        preferences.copyService(vlanService)->setName("VLAN 40 [en3]");
    });
    writer.createVLANs({entry("en3", 40)});
    EXPECT_EQ(service(writer.createdServiceIDs()[0])->name, "VLAN 40 [en3] 2");
}

struct CreateFailure {
    const char* name;
    std::vector<VLANCreateRequest> entries;
    std::string error;
};

class CreateVLANFailures : public VLANOperationsTest, public ::testing::WithParamInterface<CreateFailure> {};

TEST_P(CreateVLANFailures, LeaveTheStoreUntouchedAndRecordNothing) {
    EXPECT_EQ(failureOf([&] { writer.createVLANs(GetParam().entries); }), GetParam().error);
    EXPECT_EQ(root.readStore(), original);
    EXPECT_TRUE(writer.actions().empty() || GetParam().entries.size() > 1);
}

ServiceConfig broadcastAddress() {
    return manual("10.0.0.255", 24);
}

INSTANTIATE_TEST_SUITE_P(
    Writer, CreateVLANFailures,
    ::testing::Values(
        CreateFailure{"parentVLAN", {entry("vlan3", 20)}, "Invalid interface vlan3."},
        CreateFailure{"parentOption", {entry("-e", 20)}, "Invalid interface -e."},
        CreateFailure{"parentSlash", {entry("a/b", 20)}, "Invalid interface a/b."},
        CreateFailure{
            "parent16Bytes", {entry("enx00e04c6800011", 20)}, "Invalid interface enx00e04c6800011."},
        CreateFailure{
            "parentUpperCase", {entry("EN0", 20)}, "Adapter EN0 is not connected or does not support VLANs."},
        CreateFailure{"tag1", {entry("en2", 1)}, "VLAN ID 1 is outside the range 2–4094."},
        CreateFailure{"tag4095", {entry("en2", 4095)}, "VLAN ID 4095 is outside the range 2–4094."},
        CreateFailure{"mtu1279", {entry("en2", 20, "", 1279)}, "MTU 1279 is outside the range 1280–1500."},
        CreateFailure{"mtu1501", {entry("en2", 20, "", 1501)}, "MTU 1501 is outside the range 1280–1500."},
        CreateFailure{
            "wifiParent", {entry("en0", 20)}, "Adapter en0 is not connected or does not support VLANs."},
        CreateFailure{
            "unplugged", {entry("en7", 20)}, "Adapter en7 is not connected or does not support VLANs."},
        CreateFailure{"duplicate", {entry("en2", 10)}, "VLAN 10 on en2 already exists."},
        CreateFailure{"duplicateBeforeMTU", {entry("en2", 10, "", 9000)}, "VLAN 10 on en2 already exists."},
        CreateFailure{
            "sameTagTwice", {entry("en3", 20), entry("en3", 20)}, "VLAN 20 on en3 already exists."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VLANOperationsTest, ThirdInvalidEntryLeavesNoTraceOfTheFirstTwo) {
    std::string expected = failureOf([] { validateOrThrow(broadcastAddress()); });
    ASSERT_NE(expected, "<no failure>");
    EXPECT_EQ(failureOf([&] {
                  writer.createVLANs({entry("en2", 20), entry("en3", 21),
                                      entry("en3", 22, "", 1500, false, broadcastAddress())});
              }),
              expected);
    EXPECT_EQ(root.readStore(), original);
}

TEST_F(VLANOperationsTest, SameTagOnAnotherParentIsFine) {
    writer.createVLANs({entry("en3", 10)});
    EXPECT_EQ(writer.createdServiceIDs().size(), 1u);
}

TEST_F(VLANOperationsTest, ErrorsFollowTheLanguage) {
    setCurrentLanguage(AppLanguage::cs);
    EXPECT_EQ(failureOf([&] { writer.createVLANs({entry("en2", 10)}); }), "VLAN 10 na en2 už existuje.");
    EXPECT_EQ(failureOf([&] { writer.setVLANMTU("vlan0", 1501); }), "MTU 1501 je mimo rozsah 1280–1500.");
}

// --- updateService and configureUntagged ---

struct UpdateFailure {
    const char* name;
    std::string serviceID;
    ServiceConfig config;
    std::string error;
};

class UpdateServiceFailures : public VLANOperationsTest,
                              public ::testing::WithParamInterface<UpdateFailure> {};

TEST_P(UpdateServiceFailures, AreCheckedInOrder) {
    std::string expected = GetParam().error;
    if (expected == "<config>") expected = failureOf([&] { validateOrThrow(GetParam().config); });
    EXPECT_EQ(failureOf([&] { writer.updateService(GetParam().serviceID, GetParam().config, true); }),
              expected);
    EXPECT_EQ(root.readStore(), original);
}

INSTANTIATE_TEST_SUITE_P(
    Writer, UpdateServiceFailures,
    ::testing::Values(
        UpdateFailure{"invalidIDBeforeInvalidConfig", "ETH", broadcastAddress(), "Invalid service ID."},
        UpdateFailure{"invalidConfigBeforeMissingService", "99999999-9999-9999-9999-999999999999",
                      broadcastAddress(), "<config>"},
        UpdateFailure{
            "missingService", "99999999-9999-9999-9999-999999999999", {}, "The service does not exist."},
        UpdateFailure{
            "modem", modemService, {}, "QEN does not manage this service (Ethernet, VLAN and Wi-Fi only)."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VLANOperationsTest, UpdateReportsBeforeAndAfterAndMovesOnlyWhenAsked) {
    const auto before = order();
    writer.updateService(eth, manual("10.1.0.5", 16), std::nullopt);
    EXPECT_EQ(order(), before);
    const auto& event = writer.actions().at(0);
    EXPECT_EQ(event.messageEN, "Updated service “Office”: 10.1.0.5/16");
    EXPECT_EQ(event.message, "Upravena služba „Office“: 10.1.0.5/16");
    EXPECT_NE(valueOf(*event.detailsEN, "Before – IPv4"), "<none>");
    EXPECT_EQ(valueOf(*event.detailsEN, "Default route"), "<none>");
    EXPECT_EQ(service(eth)->config, manual("10.1.0.5", 16));

    writer.updateService(eth, {}, false);
    EXPECT_EQ(order().back(), eth);
    EXPECT_EQ(writer.actions().at(0).detailsEN->back().value, "no – service moved to the end of the order");
    writer.updateService(wifiService, {}, true);
    EXPECT_EQ(order().front(), wifiService);
    writer.updateService(unnamed, {}, std::nullopt);
    EXPECT_EQ(writer.actions().at(0).messageEN, "Updated service “" + unnamed + "”: DHCP");
}

TEST_F(VLANOperationsTest, UntaggedOnAnExistingServiceKeepsNameAndOrderAndTurnsItOn) {
    const auto before = order();
    writer.configureUntagged("en3", "Ignored", manual("192.168.5.2", 24));
    EXPECT_TRUE(writer.createdServiceIDs().empty());
    EXPECT_EQ(order(), before);
    EXPECT_EQ(service(unnamed)->name, unnamed);
    EXPECT_TRUE(service(unnamed)->enabled);
    const auto& event = writer.actions().at(0);
    EXPECT_EQ(event.messageEN, "Untagged IP on en3: 192.168.5.2/24");
    EXPECT_EQ(valueOf(*event.detailsEN, "Service created"), "no – existing service updated");
    EXPECT_NE(valueOf(*event.detailsEN, "Before – IPv4"), "<none>");
}

TEST_F(VLANOperationsTest, UntaggedOnANewServiceCreatesItAtTheEnd) {
    writer.transaction([](NetworkPreferences& preferences) { preferences.copyService(unnamed)->remove(); });
    writer.transaction([](NetworkPreferences& preferences) { preferences.copyService(eth)->setName("Lab"); });
    writer.configureUntagged("en3", "Lab", {});
    ASSERT_EQ(writer.createdServiceIDs().size(), 1u);
    const std::string id = writer.createdServiceIDs()[0];
    EXPECT_EQ(service(id)->name, "Lab 2");
    EXPECT_TRUE(service(id)->enabled);
    EXPECT_EQ(order().back(), id);
    EXPECT_EQ(valueOf(*writer.actions().at(0).detailsEN, "Service created"),
              "yes – the adapter had no service");
    EXPECT_EQ(valueOf(*writer.actions().at(0).detailsEN, "Before – IPv4"), "<none>");
}

struct UntaggedFailure {
    const char* name;
    std::string bsdName;
    std::string serviceName;
    std::string error;
};

class ConfigureUntaggedFailures : public VLANOperationsTest,
                                  public ::testing::WithParamInterface<UntaggedFailure> {};

TEST_P(ConfigureUntaggedFailures, ChangeNothing) {
    EXPECT_EQ(failureOf([&] { writer.configureUntagged(GetParam().bsdName, GetParam().serviceName, {}); }),
              GetParam().error);
    EXPECT_EQ(root.readStore(), original);
}

INSTANTIATE_TEST_SUITE_P(
    Writer, ConfigureUntaggedFailures,
    ::testing::Values(UntaggedFailure{"wifi", "en0", "Lab", "Interface en0 is not Ethernet."},
                      UntaggedFailure{"vlan", "vlan3", "Lab", "Invalid interface vlan3."},
                      UntaggedFailure{"unplugged", "en7", "Lab", "Adapter en7 is not connected."},
                      UntaggedFailure{"nameTooLong", "en7", std::string(81, 'x'), "Invalid service name."},
                      UntaggedFailure{"nameOnlySpaces", "en7", "   ", "Invalid service name."},
                      UntaggedFailure{"nameLineBreak", "en7", "La\nb", "Invalid service name."}),
    [](const auto& info) { return std::string(info.param.name); });

// --- deleteVLANs and deleteServices ---

TEST_F(VLANOperationsTest, DeletingAVLANRemovesEveryServiceOnIt) {
    writer.deleteVLANs({"vlan0"});
    EXPECT_FALSE(service(vlanService));
    EXPECT_FALSE(service(otherSetService));
    EXPECT_TRUE(snapshot().vlans.empty());
    ASSERT_EQ(writer.actions().size(), 1u);
    const auto& event = writer.actions()[0];
    EXPECT_EQ(event.messageEN, "Removed VLAN 10 (vlan0)");
    EXPECT_EQ(event.message, "Odstraněna VLAN 10 (vlan0)");
    const Details& details = *event.detailsEN;
    EXPECT_EQ(details[0], (LogDetail{"VLAN ID", "10"}));
    EXPECT_EQ(details[1], (LogDetail{"VLAN interface", "vlan0"}));
    EXPECT_EQ(details[2], (LogDetail{"Adapter", "en2"}));
    EXPECT_EQ(details[3], (LogDetail{"Name", "VLAN 10"}));
    std::vector<std::string> removed;
    for (const auto& row : details)
        if (row.label == "Removed service") removed.push_back(row.value);
    EXPECT_EQ(removed, (std::vector<std::string>{"VLAN 10 [en2] (" + vlanService + ")",
                                                 "VLAN 10 away (" + otherSetService + ")"}));
    EXPECT_NE(valueOf(details, "Originally – IPv4"), "<none>");
}

TEST_F(VLANOperationsTest, AVLANWithoutServicesHasTheFourRows) {
    writer.deleteServices({vlanService, otherSetService});
    writer.deleteVLANs({"vlan0"});
    EXPECT_EQ(writer.actions().at(0).detailsEN->size(), 4u);
}

struct RemovalFailure {
    const char* name;
    std::vector<std::string> vlans;
    std::vector<std::string> services;
    std::string error;
};

class RemovalFailures : public VLANOperationsTest, public ::testing::WithParamInterface<RemovalFailure> {};

TEST_P(RemovalFailures, RemoveNothing) {
    EXPECT_EQ(failureOf([&] {
                  if (!GetParam().vlans.empty())
                      writer.deleteVLANs(GetParam().vlans);
                  else
                      writer.deleteServices(GetParam().services);
              }),
              GetParam().error);
    EXPECT_EQ(root.readStore(), original);
}

INSTANTIATE_TEST_SUITE_P(
    Writer, RemovalFailures,
    ::testing::Values(
        RemovalFailure{"ethernetName", {"vlan0", "en0"}, {}, "Invalid VLAN interface en0."},
        RemovalFailure{"fourDigits", {"vlan1234"}, {}, "Invalid VLAN interface vlan1234."},
        RemovalFailure{"upperCase", {"VLAN0"}, {}, "Invalid VLAN interface VLAN0."},
        RemovalFailure{"missingAfterValid", {"vlan0", "vlan5"}, {}, "VLAN interface vlan5 does not exist."},
        RemovalFailure{"sameTwice", {"vlan0", "vlan0"}, {}, "Removing VLAN vlan0 failed: No such key"},
        RemovalFailure{"badSecondID", {}, {eth, "nope"}, "Invalid service ID."},
        RemovalFailure{"missingService",
                       {},
                       {"99999999-9999-9999-9999-999999999999"},
                       "Service 99999999-9999-9999-9999-999999999999 does not exist."},
        RemovalFailure{"wifi", {}, {wifiService}, "Only an Ethernet or VLAN service can be removed."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VLANOperationsTest, DeletingServicesKeepsTheVLANAndNamesByID) {
    writer.deleteServices({vlanService, unnamed});
    EXPECT_EQ(snapshot().vlans.size(), 1u);
    ASSERT_EQ(writer.actions().size(), 2u);
    EXPECT_EQ(writer.actions()[0].messageEN, "Removed network service “VLAN 10 [en2]”");
    EXPECT_EQ(writer.actions()[1].messageEN, "Removed network service “" + unnamed + "”");
    EXPECT_EQ(writer.actions()[1].message, "Odstraněna síťová služba „" + unnamed + "“");
}

// --- setVLANMTU and applyPendingMTU ---

struct MTUCase {
    const char* name;
    std::string bsdName;
    int64_t mtu;
    std::string error; // empty: accepted
};

class SetVLANMTUCases : public VLANOperationsTest, public ::testing::WithParamInterface<MTUCase> {};

TEST_P(SetVLANMTUCases, CheckTheNameAndTheRange) {
    const auto& c = GetParam();
    if (c.error.empty()) {
        writer.setVLANMTU(c.bsdName, c.mtu);
        EXPECT_EQ(storedMTU(vlanService), c.mtu);
        const auto& event = writer.actions().at(0);
        EXPECT_EQ(event.messageEN, "MTU of VLAN 10 (vlan0) set to " + std::to_string(c.mtu));
        EXPECT_EQ(event.message, "MTU VLAN 10 (vlan0) nastaveno na " + std::to_string(c.mtu));
        // No such interface in this namespace's kernel: the running MTU cannot be read.
        EXPECT_EQ(*event.detailsEN, (Details{{"VLAN ID", "10"},
                                             {"Interface", "vlan0"},
                                             {"Before", "—"},
                                             {"After", std::to_string(c.mtu)}}));
        EXPECT_EQ(event.details->at(2).label, "Před"); // built per language
    } else {
        EXPECT_EQ(failureOf([&] { writer.setVLANMTU(c.bsdName, c.mtu); }), c.error);
        EXPECT_EQ(root.readStore(), original);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Writer, SetVLANMTUCases,
    ::testing::Values(MTUCase{"ethernet", "en0", 1500, "Invalid VLAN interface en0."},
                      MTUCase{"fourDigits", "vlan1234", 1500, "Invalid VLAN interface vlan1234."},
                      MTUCase{"mtu1279", "vlan0", 1279, "MTU 1279 is outside the range 1280–1500."},
                      MTUCase{"mtu1501", "vlan0", 1501, "MTU 1501 is outside the range 1280–1500."},
                      MTUCase{"missing", "vlan5", 1400, "VLAN interface vlan5 does not exist."},
                      MTUCase{"mtu1280", "vlan0", 1280, ""}, MTUCase{"mtu1500", "vlan0", 1500, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VLANOperationsTest, AVLANWhoseServiceWasRemovedHasNoService) {
    writer.deleteServices({vlanService});
    EXPECT_EQ(failureOf([&] { writer.setVLANMTU("vlan0", 1400); }), "VLAN vlan0 has no network service.");
}

// The kernel here has no 802.1Q links: a veth named like the VLAN stands in for it (the
// kernel applier takes a link of another kind as it is and sets its MTU), beside a dummy
// parent. The running MTU is written by the apply step, after the commit.
TEST_F(VLANOperationsTest, KernelMTUFollowsInTheApplyStep) {
    NetworkNamespace space;
    space.ip({"link", "add", "en2", "type", "veth", "peer", "name", "en2peer"});
    space.ip({"link", "add", "vlan0", "type", "veth", "peer", "name", "vlanpeer0"});
    space.ip({"link", "add", "vlan1", "type", "veth", "peer", "name", "vlanpeer1"});
    auto inside = space.enter();
    ASSERT_EQ(readKernelMTU("vlan0"), 1500);
    NetworkPreferencesFactory applied =
        makeFactory(root, {ethernet("en2", "3c:22:fb:01:02:02")}, std::make_shared<KernelSystemApplier>());
    SystemConfigWriter kernelWriter{applied};

    kernelWriter.setVLANMTU("vlan0", 1400);
    EXPECT_EQ(readKernelMTU("vlan0"), 1400);
    EXPECT_EQ(kernelWriter.actions().at(0).detailsEN->at(2), (LogDetail{"Before", "1500"}));

    // A commit that fails leaves the running MTU as it was, not only the stored one.
    {
        NoMoreBytes full;
        EXPECT_EQ(failureOf([&] { kernelWriter.setVLANMTU("vlan0", 1300); }),
                  "Saving the configuration failed: File too large");
    }
    EXPECT_EQ(readKernelMTU("vlan0"), 1400);
    EXPECT_EQ(storedMTU(vlanService), 1400);

    kernelWriter.createVLANs({entry("en2", 20, "", 1300)}); // becomes vlan1, which the kernel already shows
    EXPECT_EQ(readKernelMTU("vlan1"), 1300);
    EXPECT_EQ(storedMTU(kernelWriter.createdServiceIDs().at(0)), 1300);
}

} // namespace
} // namespace qen
