#include "platform/netstore/NetworkPreferences.h"

#include "platform/netstore/NetworkPreferencesKeys.h"
#include "testsupport/NetprefsTestSupport.h"
#include "testsupport/PreferencesErrorAssertion.h"

#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>

namespace qen {
namespace {

using namespace netprefs_testing;

class NetworkPreferencesTest : public ::testing::Test {
  protected:
    std::vector<KernelInterface> interfaces{ethernet("en0", "3c:22:fb:01:02:0a"),
                                            wifi("en1", "3c:22:fb:01:02:0b"),
                                            ethernet("en5", "00:e0:4c:68:00:05", "USB 10/100/1000 LAN")};
    TempRoot root;
    std::shared_ptr<RecordingApplier> applier = std::make_shared<RecordingApplier>();
    NetworkPreferencesFactory factory = makeFactory(root, interfaces, applier);

    std::unique_ptr<NetworkPreferences> open() { return factory.create("test"); }

    // A store with a current set holding one DHCP service on en0.
    std::string seed() {
        auto preferences = open();
        auto set = preferences->copyCurrentSet(); // the fresh set of an empty store
        auto en0 = preferences->copyAllInterfaces().at(0);
        auto service = preferences->createService(en0);
        service.setName("Ethernet");
        service.establishDefaultConfiguration();
        set->addService(service);
        preferences->commitChanges();
        return service.serviceID();
    }
};

// A fresh system has a current set before anyone adds a service; so has a store that
// nobody has written yet, or whose current set is gone.
TEST_F(NetworkPreferencesTest, StoreWithoutACurrentSetStartsWithTheFreshSet) {
    const Json freshSet =
        Json::parse(R"({"Network": {"Global": {"IPv4": {"ServiceOrder": []}}, "Service": {}},
        "UserDefinedName": "Automatic"})");
    struct Case {
        const char* name;
        std::optional<std::string> store; // nothing: no file
        std::size_t setsBefore;
    } cases[] = {
        {"missing file", std::nullopt, 0},
        {"empty file", "", 0},
        {"blank file", " \n", 0},
        {"empty dictionary", "{}", 0},
        {"current set gone", R"({"CurrentSet": "/Sets/GONE", "Sets": {"OTHER": {"UserDefinedName": "Old"}}})",
         1},
        {"no current set named", R"({"Sets": {"OTHER": {"UserDefinedName": "Old"}}})", 1},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(root.store());
        if (c.store) root.writeStore(*c.store);
        auto preferences = open();
        auto set = preferences->copyCurrentSet();
        ASSERT_TRUE(set) << c.name;
        EXPECT_EQ(set->name(), "Automatic") << c.name;
        EXPECT_EQ(set->serviceOrder(), std::vector<std::string>{}) << c.name;
        EXPECT_TRUE(set->services().empty()) << c.name;
        EXPECT_TRUE(preferences->hasUncommittedChanges()) << c.name;
        EXPECT_EQ(preferences->copyAllSets().size(), c.setsBefore + 1) << c.name;

        // A service goes into it at once, and the first commit writes set and service.
        auto service = preferences->createService(preferences->copyAllInterfaces().at(0));
        set->addService(service);
        preferences->commitChanges();
        Json store = Json::parse(root.readStore());
        const std::string setID = set->setID();
        EXPECT_EQ(store["CurrentSet"], "/Sets/" + setID) << c.name;
        Json expected = freshSet;
        expected["Network"]["Service"][service.serviceID()] = {
            {"__LINK__", "/NetworkServices/" + service.serviceID()}};
        expected["Network"]["Global"]["IPv4"]["ServiceOrder"] = Json::array({service.serviceID()});
        EXPECT_EQ(store["Sets"][setID], expected) << c.name;

        // Opened again, the store has its current set and nothing to write.
        auto again = open();
        EXPECT_FALSE(again->hasUncommittedChanges()) << c.name;
        EXPECT_EQ(again->copyCurrentSet()->setID(), setID) << c.name;
    }
}

TEST_F(NetworkPreferencesTest, FreshSetIsMadeAgainAfterSynchronizeAndGivesWayToAStoreWrittenMeanwhile) {
    auto preferences = open();
    const std::string freshID = preferences->copyCurrentSet()->setID();
    preferences->synchronize();
    EXPECT_TRUE(preferences->copyCurrentSet()); // dropped with the changes, made again
    EXPECT_TRUE(preferences->hasUncommittedChanges());

    // Another writer creates the store before this reference locks: the fresh set was not the
    // caller's change, so the lock takes what was written instead of failing as stale.
    seed();
    preferences->lock(true);
    EXPECT_FALSE(preferences->hasUncommittedChanges());
    EXPECT_EQ(preferences->copyCurrentSet()->services().size(), 1u);
    EXPECT_NE(preferences->copyCurrentSet()->setID(), freshID);
}

TEST_F(NetworkPreferencesTest, StoreThatCannotBeReadIsRefused) {
    struct Case {
        const char* name;
        std::string content;
        const char* text;
    } cases[] = {
        {"not JSON", "{\"Sets\": ", "The network configuration store is not valid JSON"},
        {"not a dictionary", "[1, 2]", "The network configuration store does not hold a dictionary"},
    };
    for (const auto& c : cases) {
        root.writeStore(c.content);
        EXPECT_TRUE(
            throwsPreferencesError([&] { factory.create("test"); }, PreferencesStatus::failed, c.text))
            << c.name;
    }
    std::filesystem::remove(root.store());
    std::filesystem::create_directories(root.store());
    EXPECT_TRUE(throwsPreferencesError([&] { factory.create("test"); }, EISDIR, "Is a directory"));
}

TEST_F(NetworkPreferencesTest, CommitWritesTheOriginalLayout) {
    std::string serviceID = seed();
    Json store = Json::parse(root.readStore());
    std::string setID = store["CurrentSet"].get<std::string>().substr(6);
    EXPECT_EQ(store["CurrentSet"], "/Sets/" + setID);
    EXPECT_EQ(store["Sets"][setID]["UserDefinedName"], "Automatic");
    EXPECT_EQ(store["Sets"][setID]["Network"]["Global"]["IPv4"]["ServiceOrder"], Json::array({serviceID}));
    EXPECT_EQ(store["Sets"][setID]["Network"]["Service"][serviceID]["__LINK__"],
              "/NetworkServices/" + serviceID);
    Json expected = Json::parse(R"({
        "Interface": {"DeviceName": "en0", "Hardware": "Ethernet", "Type": "Ethernet", "UserDefinedName": "Ethernet"},
        "UserDefinedName": "Ethernet",
        "IPv4": {"ConfigMethod": "DHCP"},
        "DNS": {}
    })");
    EXPECT_EQ(store["NetworkServices"][serviceID], expected);
    EXPECT_EQ(serviceID.size(), 36u);
    EXPECT_EQ(serviceID, Json(serviceID).get<std::string>()); // plain text
    for (char c : serviceID)
        EXPECT_FALSE(c >= 'a' && c <= 'f') << serviceID;

    auto again = open();
    auto service = again->copyService(serviceID);
    ASSERT_TRUE(service);
    EXPECT_EQ(service->name(), "Ethernet");
    ASSERT_EQ(again->copyCurrentSet()->services().size(), 1u);
}

TEST_F(NetworkPreferencesTest, CommitReplacesTheFileAndLeavesNothingBeside) {
    seed();
    struct stat before {};
    ASSERT_EQ(::stat(root.store().c_str(), &before), 0);
    auto preferences = open();
    preferences->copyAllServices().at(0).setName("Renamed");
    preferences->commitChanges();
    struct stat after {};
    ASSERT_EQ(::stat(root.store().c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino); // a new file renamed over the old one
    EXPECT_EQ(after.st_mode & 07777, 0644u);
    for (const auto& entry : std::filesystem::directory_iterator(root.store().parent_path()))
        EXPECT_TRUE(entry.path() == root.store() || entry.path() == root.lockFile()) << entry.path();
    EXPECT_FALSE(preferences->hasUncommittedChanges());
}

TEST_F(NetworkPreferencesTest, FailedCommitKeepsTheChangesAndReportsTheSystemText) {
    seed();
    auto preferences = open();
    preferences->lock(true);
    preferences->copyAllServices().at(0).setName("Renamed");
    std::filesystem::remove(root.store());
    std::filesystem::create_directories(root.store() / "occupied");
    EXPECT_TRUE(throwsPreferencesError([&] { preferences->commitChanges(); }, EISDIR, "Is a directory"));
    EXPECT_TRUE(preferences->hasUncommittedChanges());
    EXPECT_TRUE(std::filesystem::is_directory(root.store() / "occupied"));
}

TEST_F(NetworkPreferencesTest, SynchronizeDropsUncommittedChanges) {
    std::string serviceID = seed();
    std::string committed = root.readStore();
    auto preferences = open();
    Json before = preferences->contents();
    preferences->copyService(serviceID)->setName("Changed");
    preferences->createVLAN(preferences->copyAvailableVLANPhysicalInterfaces().at(0), 10);
    preferences->copyService(serviceID)->remove();
    EXPECT_TRUE(preferences->hasUncommittedChanges());
    preferences->synchronize();
    EXPECT_FALSE(preferences->hasUncommittedChanges());
    EXPECT_EQ(preferences->contents(), before);
    preferences->commitChanges();
    EXPECT_EQ(root.readStore(), committed);
}

TEST_F(NetworkPreferencesTest, LockingReadsTheStoreAfresh) {
    std::string serviceID = seed();
    auto withChanges = open();
    auto withoutChanges = open();
    auto second = open();
    second->copyService(serviceID)->setName("From second");
    second->commitChanges();

    EXPECT_EQ(withoutChanges->copyService(serviceID)->name(), "Ethernet");
    withoutChanges->lock(true);
    EXPECT_EQ(withoutChanges->copyService(serviceID)->name(), "From second");
    withoutChanges->unlock();

    // Committing changes made to the older copy would undo the other commit.
    withChanges->copyService(serviceID)->setEnabled(false);
    const std::string staleText = "The network configuration changed on disk since it was read";
    EXPECT_TRUE(
        throwsPreferencesError([&] { withChanges->lock(true); }, PreferencesStatus::stale, staleText));
    EXPECT_FALSE(withChanges->isLocked());
    EXPECT_TRUE(
        throwsPreferencesError([&] { withChanges->commitChanges(); }, PreferencesStatus::stale, staleText));
    EXPECT_FALSE(withChanges->isLocked()); // the lock taken for the commit went with it
    EXPECT_EQ(Json::parse(root.readStore())["NetworkServices"][serviceID]["UserDefinedName"], "From second");

    withChanges->synchronize();
    withChanges->lock(true);
    EXPECT_EQ(withChanges->copyService(serviceID)->name(), "From second");
    EXPECT_TRUE(withChanges->copyService(serviceID)->enabled());
}

TEST_F(NetworkPreferencesTest, LockStatesAreChecked) {
    auto preferences = open();
    EXPECT_TRUE(throwsPreferencesError([&] { preferences->unlock(); }, PreferencesStatus::needLock));
    preferences->lock(false);
    EXPECT_TRUE(preferences->isLocked());
    EXPECT_TRUE(throwsPreferencesError([&] { preferences->lock(true); }, PreferencesStatus::locked));
    EXPECT_TRUE(preferences->isLocked());
    auto other = open();
    EXPECT_TRUE(throwsPreferencesError([&] { other->lock(false); }, PreferencesStatus::prefsBusy,
                                       "The network configuration is locked by another process"));
    EXPECT_FALSE(other->isLocked());
    preferences.reset(); // releasing the reference releases the lock
    other->lock(false);
    EXPECT_TRUE(other->isLocked());
}

TEST_F(NetworkPreferencesTest, ServicesAndProtocols) {
    std::string serviceID = seed();
    auto preferences = open();
    auto service = *preferences->copyService(serviceID);

    EXPECT_TRUE(
        throwsPreferencesError([&] { service.addProtocolType("IPv4"); }, PreferencesStatus::keyExists));
    EXPECT_TRUE(throwsPreferencesError([&] { service.addProtocolType("Interface"); },
                                       PreferencesStatus::invalidArgument));
    EXPECT_TRUE(throwsPreferencesError([&] { service.copyProtocol("Interface"); },
                                       PreferencesStatus::invalidArgument));
    EXPECT_FALSE(service.copyProtocol("IPv6")); // a protocol the service has not: nothing, no error

    auto ipv4 = *service.copyProtocol("IPv4");
    EXPECT_EQ(ipv4.configuration(), Json::parse(R"({"ConfigMethod": "DHCP"})"));
    EXPECT_TRUE(ipv4.enabled());
    ipv4.setEnabled(false);
    EXPECT_FALSE(ipv4.enabled());
    Json manual = Json::parse(
        R"({"ConfigMethod": "Manual", "Addresses": ["10.0.0.5"], "SubnetMasks": ["255.255.255.0"]})");
    ipv4.setConfiguration(manual);
    EXPECT_FALSE(ipv4.enabled()); // replacing the dictionary keeps the flag
    EXPECT_EQ(ipv4.configuration(), manual);
    ipv4.setConfiguration(std::nullopt);
    EXPECT_FALSE(ipv4.configuration()); // only the disabled mark is left
    ipv4.setEnabled(true);
    EXPECT_EQ(ipv4.configuration(), Json::object());
    EXPECT_TRUE(throwsPreferencesError([&] { ipv4.setConfiguration(Json::array()); },
                                       PreferencesStatus::invalidArgument));
    EXPECT_EQ(ipv4.configuration(), Json::object()); // left as it was

    EXPECT_TRUE(service.enabled());
    service.setEnabled(false);
    EXPECT_FALSE(service.enabled());
    EXPECT_EQ(preferences->contents()["NetworkServices"][serviceID]["__INACTIVE__"], 1);
    service.setName(std::nullopt);
    EXPECT_FALSE(service.name());

    auto interface = *service.interface();
    EXPECT_EQ(interface.bsdName(), "en0");
    EXPECT_EQ(interface.interfaceType(), "Ethernet");
    EXPECT_EQ(interface.hardwareAddressString(), "3c:22:fb:01:02:0a");
    EXPECT_FALSE(interface.mtu());
    interface.setMTU(1400);
    EXPECT_EQ(interface.mtu(), 1400);
    EXPECT_EQ(preferences->contents()["NetworkServices"][serviceID]["Ethernet"]["MTU"], 1400);
    EXPECT_TRUE(throwsPreferencesError([&] { interface.setMTU(67); }, PreferencesStatus::invalidArgument));
    EXPECT_EQ(interface.mtu(), 1400);
    // Not reached through a service.
    EXPECT_TRUE(throwsPreferencesError([&] { preferences->copyAllInterfaces().at(0).setMTU(1400); },
                                       PreferencesStatus::invalidArgument));

    // A Wi-Fi service stores the interface as the system does ("AirPort") and reads back its type.
    auto wifiService = preferences->createService(preferences->copyAllInterfaces().at(1));
    EXPECT_EQ(preferences->contents()["NetworkServices"][wifiService.serviceID()]["Interface"]["Hardware"],
              "AirPort");
    EXPECT_EQ(wifiService.interface()->interfaceType(), "IEEE80211");
    EXPECT_FALSE(wifiService.copyProtocol("IPv4"));
    wifiService.addProtocolType("IPv4");
    EXPECT_EQ(wifiService.copyProtocol("IPv4")->configuration(), Json::parse(R"({"ConfigMethod": "DHCP"})"));
}

TEST_F(NetworkPreferencesTest, SetsAndServiceOrder) {
    std::string first = seed();
    auto preferences = open();
    auto set = *preferences->copyCurrentSet();
    auto second = preferences->createService(preferences->copyAllInterfaces().at(2));
    EXPECT_TRUE(throwsPreferencesError([&] { set.removeService(second); }, PreferencesStatus::noKey));
    set.addService(second);
    EXPECT_TRUE(throwsPreferencesError([&] { set.addService(second); }, PreferencesStatus::keyExists));
    EXPECT_EQ(set.serviceOrder(), (std::vector<std::string>{first, second.serviceID()}));
    ASSERT_EQ(set.services().size(), 2u);
    EXPECT_EQ(set.services()[1].serviceID(), second.serviceID());

    // A second set (location) holding the same service: removal takes it out of both, and out of the orders.
    auto other = preferences->createSet();
    other.addService(second);
    set.setServiceOrder({second.serviceID(), first, second.serviceID()});
    EXPECT_EQ(preferences->copyAllServices().size(), 2u);
    second.remove();
    EXPECT_EQ(set.serviceOrder(), std::vector<std::string>{first});
    EXPECT_EQ(other.serviceOrder(), std::vector<std::string>{});
    EXPECT_TRUE(other.services().empty());
    EXPECT_FALSE(preferences->copyService(second.serviceID()));
    // The handle of a removed service: every change of it fails, reads give nothing.
    for (const auto& [name, change] : std::initializer_list<std::pair<const char*, std::function<void()>>>{
             {"setName", [&] { second.setName("gone"); }},
             {"setEnabled", [&] { second.setEnabled(false); }},
             {"establishDefaultConfiguration", [&] { second.establishDefaultConfiguration(); }},
             {"addProtocolType", [&] { second.addProtocolType("IPv6"); }},
             {"remove", [&] { second.remove(); }},
             {"addService", [&] { set.addService(second); }},
         })
        EXPECT_TRUE(throwsPreferencesError(change, PreferencesStatus::noKey)) << name;
    EXPECT_FALSE(second.copyProtocol("IPv4"));
    EXPECT_FALSE(second.name());
}

TEST_F(NetworkPreferencesTest, VLANsTakeTheLowestFreeNumber) {
    interfaces.push_back({"vlan1", "Ethernet", std::nullopt, std::nullopt}); // a kernel link of someone else
    factory = makeFactory(root, interfaces, applier);
    auto preferences = open();
    auto en0 = preferences->copyAvailableVLANPhysicalInterfaces().at(0);
    EXPECT_EQ(preferences->createVLAN(en0, 10).bsdName(), "vlan0");
    EXPECT_EQ(preferences->createVLAN(en0, 11).bsdName(), "vlan2");
    EXPECT_EQ(preferences->createVLAN(en0, 12).bsdName(), "vlan3");
    preferences->copyAllVLANs().at(0).remove();
    auto reused = preferences->createVLAN(en0, 13);
    EXPECT_EQ(reused.bsdName(), "vlan0");
    EXPECT_EQ(reused.tag(), 13);
    EXPECT_EQ(reused.physicalInterface()->bsdName(), "en0");
    EXPECT_EQ(preferences->contents()["VirtualNetworkInterfaces"]["VLAN"]["vlan0"],
              Json::parse(R"({"Device": "en0", "Tag": 13})"));
}

TEST_F(NetworkPreferencesTest, VLANCreationChecksParentAndTag) {
    auto preferences = open();
    auto available = preferences->copyAvailableVLANPhysicalInterfaces();
    ASSERT_EQ(available.size(), 2u); // en0 and en5; Wi-Fi cannot carry a VLAN
    EXPECT_EQ(available[1].bsdName(), "en5");
    auto en0 = available[0];
    auto wifi = preferences->copyAllInterfaces().at(1);
    struct Case {
        const char* name;
        NetworkInterface parent;
        int64_t tag;
        PreferencesStatus status;
    } cases[] = {
        {"tag 0", en0, 0, PreferencesStatus::invalidArgument},
        {"tag 4095", en0, 4095, PreferencesStatus::invalidArgument},
        {"Wi-Fi parent", wifi, 10, PreferencesStatus::invalidArgument},
        {"duplicate", en0, 10, PreferencesStatus::keyExists},
    };
    preferences->createVLAN(en0, 10);
    for (const auto& c : cases) {
        EXPECT_TRUE(throwsPreferencesError([&] { preferences->createVLAN(c.parent, c.tag); }, c.status))
            << c.name;
        EXPECT_EQ(preferences->copyAllVLANs().size(), 1u) << c.name;
    }
    preferences->createVLAN(available[1], 10); // the same tag on another adapter
    preferences->createVLAN(en0, 4094);
    preferences->createVLAN(en0, 1);
    EXPECT_EQ(preferences->copyAllVLANs().size(), 4u);
}

TEST_F(NetworkPreferencesTest, VLANServiceSeesTheVLAN) {
    auto preferences = open();
    auto vlan = preferences->createVLAN(preferences->copyAllInterfaces().at(0), 20);
    EXPECT_FALSE(vlan.localizedDisplayName());
    vlan.setLocalizedDisplayName("VLAN 20 [en0]");
    auto service = preferences->createService(vlan.asInterface());
    auto interface = *service.interface();
    EXPECT_EQ(interface.interfaceType(), "VLAN");
    EXPECT_EQ(interface.localizedDisplayName(), "VLAN 20 [en0]");
    ASSERT_TRUE(interface.asVLAN());
    EXPECT_EQ(interface.asVLAN()->physicalInterface()->bsdName(), "en0");
    vlan.setLocalizedDisplayName("Renamed");
    EXPECT_EQ(service.interface()->localizedDisplayName(), "Renamed");
    EXPECT_FALSE(interface.hardwareAddressString()); // not in the kernel yet

    vlan.remove();
    EXPECT_TRUE(throwsPreferencesError([&] { vlan.remove(); }, PreferencesStatus::noKey));
    EXPECT_TRUE(
        throwsPreferencesError([&] { vlan.setLocalizedDisplayName("Gone"); }, PreferencesStatus::noKey));
    // The store no longer holds it.
    EXPECT_TRUE(throwsPreferencesError([&] { preferences->createService(vlan.asInterface()); },
                                       PreferencesStatus::invalidArgument));
}

// A kernel that cannot be asked fails what needs its list, with the kernel's text, and
// leaves the model as it was; what it only adds to the store's own entries is left out.
TEST_F(NetworkPreferencesTest, KernelThatCannotBeAskedFailsWhatNeedsIt) {
    const std::string ethernetID = seed();
    auto known = open(); // a reference whose kernel answers, for the adapters it lists
    const NetworkInterface en0 = known->copyAvailableVLANPhysicalInterfaces().at(0);
    std::string vlanServiceID;
    {
        auto preferences = open();
        auto vlan = preferences->createVLAN(en0, 10);
        vlanServiceID = preferences->createService(vlan.asInterface()).serviceID();
        preferences->commitChanges();
    }
    const std::string text = "Netlink: Operation not permitted";
    NetworkPreferencesFactory refused(root.paths(), std::make_shared<RefusingKernelInterfaces>(text),
                                      applier);
    auto preferences = refused.create("test");
    auto vlanInterface = *preferences->copyService(vlanServiceID)->interface();
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"copyAllInterfaces", [&] { preferences->copyAllInterfaces(); }},
        {"copyAvailableVLANPhysicalInterfaces", [&] { preferences->copyAvailableVLANPhysicalInterfaces(); }},
        {"createVLAN", [&] { preferences->createVLAN(en0, 11); }},
        {"setMTU of a VLAN", [&] { vlanInterface.setMTU(1400); }},
    };
    for (const auto& [name, call] : calls)
        EXPECT_TRUE(throwsPreferencesError(call, PreferencesStatus::failed, text)) << name;
    EXPECT_FALSE(preferences->hasUncommittedChanges());

    auto ethernet = *preferences->copyService(ethernetID)->interface();
    EXPECT_EQ(ethernet.bsdName(), "en0");
    EXPECT_FALSE(ethernet.hardwareAddressString());
    EXPECT_FALSE(preferences->copyAllVLANs().at(0).physicalInterface());
    ethernet.setMTU(1400); // an adapter's MTU needs no parent's
    EXPECT_EQ(ethernet.mtu(), 1400);
}

TEST_F(NetworkPreferencesTest, VLANWithAnAbsentParentHasNoPhysicalInterface) {
    root.writeStore(R"({"VirtualNetworkInterfaces": {"VLAN": {
        "vlan0": {"Device": "en9", "Tag": 5}, "vlan1": {"Tag": 6}, "vlan2": {"Device": "en0", "Tag": "7"}}}})");
    auto preferences = open();
    auto vlans = preferences->copyAllVLANs();
    ASSERT_EQ(vlans.size(), 3u);
    EXPECT_FALSE(vlans[0].physicalInterface());
    EXPECT_EQ(vlans[0].tag(), 5);
    EXPECT_FALSE(vlans[1].physicalInterface());
    EXPECT_FALSE(vlans[2].tag());
}

TEST_F(NetworkPreferencesTest, ApplyHandsTheCommittedVLANsToTheApplier) {
    std::string serviceID = seed();
    {
        auto preferences = open();
        auto vlan = preferences->createVLAN(preferences->copyAllInterfaces().at(0), 10);
        auto service = preferences->createService(vlan.asInterface());
        service.interface()->setMTU(1400);
        preferences->createVLAN(preferences->copyAllInterfaces().at(2), 11);
        preferences->commitChanges();
        preferences->applyChanges();
    }
    ASSERT_EQ(applier->plans.size(), 1u);
    EXPECT_EQ(applier->plans[0],
              (ApplyPlan{{{"vlan0", "en0", 10, 1400}, {"vlan1", "en5", 11, std::nullopt}}, {}}));

    auto preferences = open();
    preferences->lock(true);
    preferences->copyAllVLANs().at(0).remove();
    preferences->commitChanges();
    applier->failure = "vlan1: Operation not supported";
    EXPECT_TRUE(throwsPreferencesError([&] { preferences->applyChanges(); }, PreferencesStatus::failed,
                                       "vlan1: Operation not supported"));
    EXPECT_EQ(applier->plans.back(), (ApplyPlan{{{"vlan1", "en5", 11, std::nullopt}}, {"vlan0"}, {"vlan1"}}));
    // What failed to apply is still owed: the next apply names the removed VLAN again.
    applier->failure.clear();
    preferences->applyChanges();
    EXPECT_EQ(applier->plans.back().removedVLANs, std::vector<std::string>{"vlan0"});
    preferences->applyChanges();
    EXPECT_TRUE(applier->plans.back().removedVLANs.empty());
    (void)serviceID;
}

// A VLAN that the kernel could not realise stays in the store; a later change that does not
// touch it must not be failed by it, so the applier learns which VLANs that change left alone.
TEST_F(NetworkPreferencesTest, ApplyMarksTheVLANsAChangeDidNotTouch) {
    std::string serviceID = seed();
    {
        auto preferences = open();
        auto vlan = preferences->createVLAN(preferences->copyAllInterfaces().at(0), 10);
        auto service = preferences->createService(vlan.asInterface());
        preferences->copyCurrentSet()->addService(service);
        preferences->createVLAN(preferences->copyAllInterfaces().at(2), 11);
        preferences->commitChanges();
        applier->failure = "vlan0: Operation not supported";
        EXPECT_TRUE(throwsPreferencesError([&] { preferences->applyChanges(); }, PreferencesStatus::failed));
        EXPECT_TRUE(applier->plans.back().unchangedVLANs.empty()); // both are this change's
    }
    applier->failure.clear();
    struct Case {
        const char* name;
        std::function<void(NetworkPreferences&)> change;
        std::set<std::string> unchanged;
    } cases[] = {
        {"a service without a VLAN",
         [&](NetworkPreferences& p) { p.copyService(serviceID)->setName("Renamed"); },
         {"vlan0", "vlan1"}},
        {"the MTU of vlan0",
         [&](NetworkPreferences& p) {
             for (auto& service : p.copyAllServices()) {
                 if (service.interface()->bsdName() == "vlan0") {
                     service.interface()->setMTU(1400);
                 }
             }
         },
         {"vlan1"}},
        {"the tag of vlan1",
         [&](NetworkPreferences& p) {
             p.copyAllVLANs().at(1).remove();
             p.createVLAN(p.copyAllInterfaces().at(2), 12);
         },
         {"vlan0"}},
    };
    for (const auto& c : cases) {
        auto preferences = open();
        preferences->lock(true);
        c.change(*preferences);
        preferences->commitChanges();
        preferences->applyChanges();
        EXPECT_EQ(applier->plans.back().unchangedVLANs, c.unchanged) << c.name;
        EXPECT_EQ(applier->plans.back().vlans.size(), 2u) << c.name; // all are still brought into force
    }
}

} // namespace
} // namespace qen
