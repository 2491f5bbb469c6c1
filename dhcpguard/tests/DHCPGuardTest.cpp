#include "dhcpguard/DHCPGuard.h"

#include "dhcpguard/GuardEvents.h"
#include "platform/base/SystemError.h"
#include "platform/fs/Files.h"
#include "platform/netstore/NetworkPreferencesKeys.h"
#include "protocol/Bilingual.h"
#include "protocol/EventCoding.h"
#include "testsupport/NetprefsTestSupport.h"
#include "testsupport/OpenWatch.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

namespace qen {

inline void PrintTo(const LogDetail& detail, std::ostream* out) {
    *out << '{' << detail.label << ": " << detail.value << '}';
}

namespace {

using namespace netprefs_testing;
using Dictionary = PropertyList::Dictionary;

const std::string uplinkMAC = "3c:22:fb:00:00:02";

class DHCPGuardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setCurrentLanguage(AppLanguage::en);
        // The registry knows en9 as a tethered iPhone; en2 and en3 are plain adapters.
        writeRegistry(Dictionary{
            {"Interfaces",
             PropertyList::Array{
                 Dictionary{{"BSD Name", "en9"},
                            {"IOPathMatch", "IOService:/usb-drd0/iPhone/AppleUSBNCMData"},
                            {"SCNetworkInterfaceInfo",
                             Dictionary{{"idVendor", std::int64_t{1452}}, {"kUSBProductString", "iPhone"}}},
                            {"SCNetworkInterfaceType", "Ethernet"}},
                 Dictionary{{"BSD Name", "en2"},
                            {"IOPathMatch", "IOService:/usb-drd1/AX88179A"},
                            {"SCNetworkInterfaceType", "Ethernet"}}}}});
    }
    void TearDown() override { setCurrentLanguage(AppLanguage::en); }

    void writeRegistry(const PropertyList& registry) {
        files::ensureDirectory(paths.interfaceRegistry().parent_path());
        files::writeAtomically(paths.interfaceRegistry(), registry.encode(PropertyList::Encoding::binary));
    }

    // Adds a service to the current set the way the system does for a newly
    // connected adapter: named after the interface, IPv4 by DHCP, an empty DNS.
    // `name` defaults to the interface's display name, as the system does.
    std::string addService(const std::string& bsdName, const std::optional<std::string>& name = std::nullopt,
                           bool dhcp = true, const std::vector<std::string>& dnsServers = {}) {
        auto preferences = factory.create("system");
        preferences->lock(true);
        std::optional<NetworkInterface> interface;
        for (const auto& candidate : preferences->copyAllInterfaces())
            if (candidate.bsdName() == bsdName) interface = candidate;
        for (const auto& vlan : preferences->copyAllVLANs())
            if (vlan.bsdName() == bsdName) interface = vlan.asInterface();
        if (!interface) throw std::runtime_error("no interface " + bsdName);
        auto set = preferences->copyCurrentSet();
        if (!set) {
            set = preferences->createSet();
            set->setName("Automatic");
            set->setCurrent();
        }
        auto service = preferences->createService(*interface);
        service.setName(name.value_or(interface->localizedDisplayName().value_or(bsdName)));
        service.establishDefaultConfiguration();
        set->addService(service);
        if (!dhcp) service.copyProtocol(prefs::protocolTypeIPv4)->setConfiguration(std::nullopt);
        if (!dnsServers.empty())
            service.copyProtocol(prefs::protocolTypeDNS)
                ->setConfiguration(Json{{std::string(prefs::dnsServerAddresses), dnsServers}});
        preferences->commitChanges();
        return service.serviceID();
    }

    std::string addVLAN(const std::string& parent, int64_t tag) {
        auto preferences = factory.create("system");
        preferences->lock(true);
        std::optional<NetworkInterface> physical;
        for (const auto& candidate : preferences->copyAllInterfaces())
            if (candidate.bsdName() == parent) physical = candidate;
        auto vlan = preferences->createVLAN(*physical, tag);
        preferences->commitChanges();
        return vlan.bsdName();
    }

    void turnOff(const std::string& serviceID) { writer.turnServiceIPv4Off(serviceID); }

    ServiceInfo service(const std::string& id) {
        for (const auto& info : reader.tryReadConfiguration().services)
            if (info.id == id) return info;
        throw std::runtime_error("no service " + id);
    }

    // The guard's state as the test sets it up: installed, with these services known.
    void installedWith(std::set<std::string> known) {
        state.initialized = true;
        state.knownServiceIDs = std::move(known);
    }

    // One check or repair, to its end; returns whether a check ran.
    bool check() {
        const bool started = work.sync([&] { return guard->runCheck(); });
        guard->waitForReads();
        return started;
    }
    void repair() {
        work.sync([&] { guard->repairVirtualServices(); });
        guard->waitForReads();
    }
    // Sets the switch as the dispatcher does.
    void switchGuard(bool on) {
        work.sync([&] {
            state.dhcpGuardEnabled = on;
            guard->switched(on);
        });
        guard->waitForReads();
    }

    // A "blocked" line as an earlier guard wrote it, with its details in `language`.
    void journalBlocked(const std::string& id, AppLanguage language) {
        const Details rows = language == AppLanguage::cs
                                 ? Details{{"Služba", "old"}, {"ID služby", id}, {"Rozhraní", "en9"}}
                                 : Details{{"Service", "old"}, {"Service ID", id}, {"Interface", "en9"}};
        HelperEvent event = makeEvent(false, "DHCP zablokováno: macOS založil službu", "DHCP blocked: …",
                                      [&] { return rows; });
        if (language == AppLanguage::en) event.message = "DHCP blocked: macOS created service";
        journal.append(event, false);
    }
    void journalLine(const std::string& line) { files::appendToFile(paths.journalFile(), line + "\n"); }
    std::vector<std::string> restoredMessages() {
        std::vector<std::string> found;
        for (const auto& text : messages())
            if (text.starts_with("DHCP restored") || text.starts_with("Restoring DHCP"))
                found.push_back(text);
        return found;
    }

    std::vector<HelperEvent> events() const { return journal.readEvents(); }
    std::vector<std::string> messages() const {
        std::vector<std::string> texts;
        for (const auto& event : events())
            texts.push_back(event.messageEN.value_or(""));
        return texts;
    }

    TempRoot root;
    SystemPaths paths = root.paths();
    CapturingLog log;
    Journal journal{paths, log};
    HelperState state;
    std::int64_t generation = 0;
    std::shared_ptr<RecordingApplier> applier = std::make_shared<RecordingApplier>();
    NetworkPreferencesFactory factory =
        makeFactory(root,
                    {ethernet("en2", uplinkMAC, "USB 10/100/1000 LAN"), ethernet("en3", "3c:22:fb:00:00:03"),
                     ethernet("en9", "9a:01:02:03:04:05", "iPhone"), ethernet("anpi0", "3c:22:fb:00:00:10"),
                     wifi("en0", "3c:22:fb:00:00:01")},
                    applier);
    ConfigurationReader reader{factory};
    SystemConfigWriter writer{factory};
    SerialQueue work{"guard.test.work"};
    std::unique_ptr<DHCPGuard> guard = std::make_unique<DHCPGuard>(
        DHCPGuard::Context{work, paths, log, journal, state, generation, reader, writer});
};

TEST_F(DHCPGuardTest, FirstCheckRegistersTheExistingServicesWithoutTouchingThem) {
    std::set<std::string> ids;
    for (const char* bsd : {"en2", "en3", "en9", "anpi0", "en0"})
        ids.insert(addService(bsd));
    const std::string before = root.readStore();

    check();

    EXPECT_EQ(root.readStore(), before);
    EXPECT_TRUE(state.initialized);
    EXPECT_EQ(state.knownServiceIDs, ids);
    EXPECT_EQ(loadState(paths), state);
    ASSERT_EQ(events().size(), 1u);
    const HelperEvent registered = events()[0];
    EXPECT_FALSE(registered.isError);
    EXPECT_EQ(registered.message, "Helper nainstalován, zaevidováno 5 existujících služeb");
    EXPECT_EQ(registered.messageEN, "Helper installed, 5 existing services registered");
    const std::string list = "USB 10/100/1000 LAN (en2), Ethernet (en3), iPhone (en9), Ethernet (anpi0), "
                             "Wi-Fi (en0)";
    EXPECT_EQ(registered.details,
              (Details{{"Zaevidované služby", list},
                       {"Význam", "na existující služby helper nesahá; hlídá jen nově založené"}}));
    EXPECT_EQ(
        registered.detailsEN,
        (Details{{"Registered services", list},
                 {"Meaning", "the helper does not touch existing services; it only watches newly created "
                             "ones"}}));

    // A later check finds nothing new.
    check();
    EXPECT_EQ(root.readStore(), before);
    EXPECT_EQ(events().size(), 1u);
}

TEST_F(DHCPGuardTest, FirstCheckOnAnEmptyStoreRegistersNone) {
    check();
    EXPECT_TRUE(state.initialized);
    EXPECT_EQ(messages(), std::vector<std::string>{"Helper installed, 0 existing services registered"});
    EXPECT_EQ(events()[0].details->at(0).value, "");
}

TEST_F(DHCPGuardTest, NewEthernetServiceWithDHCPIsTurnedOffWithItsDNSKept) {
    const std::string existing = addService("en3");
    installedWith({existing});
    const std::string before = Json::parse(root.readStore())["NetworkServices"][existing].dump();
    setCurrentLanguage(AppLanguage::cs); // the details are written once, in this language

    const std::string id = addService("en2", std::nullopt, true, {"1.1.1.1"});
    check();

    const ServiceInfo after = service(id);
    EXPECT_EQ(after.config.mode, IPv4Mode::off);
    EXPECT_EQ(after.config.dnsServers, std::vector{*IPv4Address::parse("1.1.1.1")});
    EXPECT_EQ(Json::parse(root.readStore())["NetworkServices"][existing].dump(), before);
    EXPECT_EQ(state.knownServiceIDs, (std::set<std::string>{existing, id}));
    EXPECT_EQ(loadState(paths), state);

    ASSERT_EQ(events().size(), 1u);
    const HelperEvent blocked = events()[0];
    EXPECT_FALSE(blocked.isError);
    EXPECT_EQ(blocked.message,
              "DHCP zablokováno: systém založil službu „USB 10/100/1000 LAN“ (en2) s DHCP, IPv4 vypnuto");
    EXPECT_EQ(
        blocked.messageEN,
        "DHCP blocked: the system created service “USB 10/100/1000 LAN” (en2) with DHCP, IPv4 turned off");
    const Details expected{
        {"Služba", "USB 10/100/1000 LAN"},
        {"ID služby", id},
        {"Rozhraní", "en2"},
        {"MAC", uplinkMAC},
        {"Název rozhraní v systému", "USB 10/100/1000 LAN"},
        {"Typ rozhraní", "Ethernet"},
        {"Co se stalo", "systém po připojení adaptéru sám založil novou síťovou službu se zapnutým DHCP"},
        {"Před – IPv4", "DHCP"},
        {"Před – DNS", "1.1.1.1"},
        {"Akce", "IPv4 na službě vypnuto (DNS a trasy beze změny)"},
        {"Proč", "zásada „DHCP se nikdy nesmí aktivovat samo“ – lze vypnout v sekci Helper"},
    };
    EXPECT_EQ(blocked.details, expected);
    EXPECT_EQ(blocked.detailsEN, expected);

    // Known from now on: the next check leaves it alone.
    check();
    EXPECT_EQ(events().size(), 1u);
}

TEST_F(DHCPGuardTest, NewVLANServiceWithDHCPIsTurnedOff) {
    installedWith({});
    const std::string vlan = addVLAN("en2", 10);
    const std::string id = addService(vlan, "VLAN 10 [en2]");
    check();
    EXPECT_EQ(service(id).config.mode, IPv4Mode::off);
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0].messageEN, "DHCP blocked: the system created service “VLAN 10 [en2]” (" + vlan +
                                         ") with DHCP, IPv4 turned off");
    // The kernel does not list the VLAN: no MAC and no display name to show.
    const Details details = *events()[0].details;
    EXPECT_EQ(details[3], (LogDetail{"MAC", "—"}));
    EXPECT_EQ(details[4], (LogDetail{"Interface name in the system", "—"}));
    EXPECT_EQ(details[5], (LogDetail{"Interface type", "VLAN"}));
}

TEST_F(DHCPGuardTest, VirtualInterfacesKeepDHCP) {
    const struct {
        const char* why;
        std::string bsdName;
        std::string name;
    } cases[] = {
        {"iPhone by the registry", "en9", "USB Ethernet"},
        {"name says iPad", "en3", "Karel's iPad"},
        {"anpi prefix", "anpi0", "Ethernet Adaptor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        installedWith(state.knownServiceIDs); // the earlier cases' services are known
        std::filesystem::remove(paths.journalFile());
        const std::string id = addService(c.bsdName, c.name);
        check();
        EXPECT_EQ(service(id).config.mode, IPv4Mode::dhcp);
        EXPECT_TRUE(state.knownServiceIDs.contains(id));
        ASSERT_EQ(events().size(), 1u);
        const HelperEvent kept = events()[0];
        EXPECT_FALSE(kept.isError);
        EXPECT_EQ(kept.messageEN, "DHCP kept: virtual interface “" + c.name + "” (" + c.bsdName + ")");
        EXPECT_EQ(kept.message, "DHCP ponecháno: virtuální rozhraní „" + c.name + "“ (" + c.bsdName + ")");
        EXPECT_EQ(
            kept.detailsEN,
            (Details{{"Service", c.name},
                     {"Service ID", id},
                     {"Interface", c.bsdName},
                     {"Why", "virtual interfaces (iPhone/iPad over USB, USB device-mode port, Thunderbolt "
                             "networking) get their address via DHCP – the guard leaves them alone"}}));
        EXPECT_EQ(
            kept.details->at(3),
            (LogDetail{"Proč", "virtuální rozhraní (iPhone/iPad přes USB, USB port v režimu zařízení, "
                               "síť přes Thunderbolt) adresu získává přes DHCP – hlídač na ně nesahá"}));
    }
}

TEST_F(DHCPGuardTest, ServicesThatAreNotEthernetWithDHCPAreSkippedSilently) {
    installedWith({});
    const std::string wifi = addService("en0");
    const std::string off = addService("en2", std::nullopt, false);
    const std::string before = root.readStore();
    check();
    EXPECT_EQ(root.readStore(), before);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(state.knownServiceIDs, (std::set<std::string>{wifi, off}));
}

TEST_F(DHCPGuardTest, KnownServicesAreLeftAlone) {
    const std::string a = addService("en2");
    const std::string b = addService("en3");
    installedWith({a, b});
    const std::string before = root.readStore();
    check();
    EXPECT_EQ(root.readStore(), before);
    EXPECT_TRUE(events().empty());
}

TEST_F(DHCPGuardTest, WithTheGuardOffNewServicesAreNotReadAndBecomeKnownWhenItIsSwitchedOn) {
    const std::string existing = addService("en3");
    installedWith({existing});
    switchGuard(false);
    const std::string id = addService("en2");
    const std::string vanished = existing;
    writer.deleteServices({vanished});
    {
        testing::OpenWatch store(root.store());
        EXPECT_FALSE(check());
        EXPECT_FALSE(store.opened()) << "the guard read the store while it was off";
    }
    EXPECT_EQ(guard->checksRun(), 0u);
    EXPECT_EQ(state.knownServiceIDs, std::set<std::string>{existing});

    switchGuard(true);
    EXPECT_EQ(guard->checksRun(), 1u);
    EXPECT_EQ(service(id).config.mode, IPv4Mode::dhcp);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(loadState(paths).knownServiceIDs, std::set<std::string>{id});

    // From now on the guard acts on what is new.
    check();
    EXPECT_EQ(service(id).config.mode, IPv4Mode::dhcp);
    const std::string later = addService("en2", "Later");
    check();
    EXPECT_EQ(service(later).config.mode, IPv4Mode::off);
    EXPECT_EQ(service(id).config.mode, IPv4Mode::dhcp);
}

// A helper started with the guard off: the state on disk may be missing what was created
// before, so the first check after switching on registers too, whether the guard ran a
// check while off (at its start) or never could (no notifications yet).
TEST_F(DHCPGuardTest, AGuardFoundOffRegistersOnceSwitchedOn) {
    for (const bool checkedWhileOff : {true, false}) {
        SCOPED_TRACE(checkedWhileOff ? "checked while off" : "never checked while off");
        installedWith(state.knownServiceIDs);
        state.dhcpGuardEnabled = false;
        guard = std::make_unique<DHCPGuard>(
            DHCPGuard::Context{work, paths, log, journal, state, generation, reader, writer});
        const std::string id = addService("en2", checkedWhileOff ? "Checked" : "Unchecked");
        if (checkedWhileOff) {
            EXPECT_FALSE(check());
        }
        switchGuard(true);
        EXPECT_EQ(service(id).config.mode, IPv4Mode::dhcp);
        EXPECT_TRUE(state.knownServiceIDs.contains(id));
        EXPECT_TRUE(events().empty());
    }
}

// The first check after installation registers whatever the switch says.
TEST_F(DHCPGuardTest, TheFirstRegistrationRunsWithTheGuardOff) {
    const std::string id = addService("en2");
    state.dhcpGuardEnabled = false;
    EXPECT_TRUE(check());
    EXPECT_TRUE(state.initialized);
    EXPECT_EQ(state.knownServiceIDs, std::set<std::string>{id});
    EXPECT_EQ(messages(), std::vector<std::string>{"Helper installed, 1 existing services registered"});
}

// The helper's own new services become known within their request, which may come while
// the guard's read is under way: the read's view must not make them unknown again.
TEST_F(DHCPGuardTest, ServicesMadeKnownWhileTheStoreIsReadStayKnown) {
    const std::string a = addService("en3");
    installedWith({a});
    const std::string own = "0D5E1C2A-0000-4000-8000-00000000000A";
    work.sync([&] {
        ASSERT_TRUE(guard->runCheck());
        state.knownServiceIDs.insert(own); // as finishConfigurationChange does
    });
    guard->waitForReads();
    EXPECT_EQ(state.knownServiceIDs, (std::set<std::string>{a, own}));
}

// A notification while a read is under way: one more check once it is done, not one per
// notification, and never two reads at once.
TEST_F(DHCPGuardTest, ChecksAskedForDuringAReadRunOnceAfterIt) {
    installedWith({});
    work.sync([&] {
        EXPECT_TRUE(guard->runCheck());
        EXPECT_TRUE(guard->runCheck());
        EXPECT_TRUE(guard->runCheck());
    });
    guard->waitForReads();
    EXPECT_EQ(guard->checksRun(), 2u);
}

TEST_F(DHCPGuardTest, VanishedServicesAreForgotten) {
    const std::string a = addService("en2");
    installedWith({a, "gone-1", "gone-2"});
    check();
    EXPECT_EQ(state.knownServiceIDs, std::set<std::string>{a});
    EXPECT_EQ(loadState(paths).knownServiceIDs, std::set<std::string>{a});
}

TEST_F(DHCPGuardTest, AFailedTurnOffIsReportedAndTheServiceStillBecomesKnown) {
    installedWith({});
    const std::string id = addService("en2");
    std::filesystem::remove(root.lockFile()); // nothing can be saved: no lock to take
    std::filesystem::create_directories(root.lockFile());
    check();
    std::filesystem::remove(root.lockFile());
    EXPECT_TRUE(state.knownServiceIDs.contains(id));
    EXPECT_EQ(service(id).config.mode, IPv4Mode::dhcp);
    ASSERT_EQ(events().size(), 1u);
    const HelperEvent failed = events()[0];
    EXPECT_TRUE(failed.isError);
    const std::string error = "Cannot lock the network configuration: Is a directory";
    EXPECT_EQ(failed.messageEN, "Turning off DHCP on “USB 10/100/1000 LAN” failed: " + error);
    EXPECT_EQ(failed.message, "Vypnutí DHCP na „USB 10/100/1000 LAN“ selhalo: " + error);
    ASSERT_TRUE(failed.detailsEN);
    EXPECT_EQ(failed.detailsEN->back(), (LogDetail{"Error", error}));
    EXPECT_EQ(failed.detailsEN->at(1), (LogDetail{"Service ID", id}));

    // Not retried.
    applier->failure.clear();
    check();
    EXPECT_EQ(events().size(), 1u);
}

// Saved but not put into force: the event says so, as a request's error event would.
TEST_F(DHCPGuardTest, ATurnOffSavedButNotInForceSaysSo) {
    installedWith({});
    const std::string id = addService("en2");
    applier->failure = "no carrier";
    check();
    EXPECT_TRUE(state.knownServiceIDs.contains(id));
    EXPECT_EQ(service(id).config.mode, IPv4Mode::off);
    ASSERT_EQ(events().size(), 1u);
    const HelperEvent failed = events()[0];
    EXPECT_TRUE(failed.isError);
    const std::string error = "Applying the configuration failed: no carrier";
    EXPECT_EQ(failed.messageEN, "Turning off DHCP on “USB 10/100/1000 LAN” failed: " + error);
    ASSERT_TRUE(failed.detailsEN);
    const auto rows = failed.detailsEN->size();
    ASSERT_GE(rows, 2u);
    EXPECT_EQ(failed.detailsEN->at(rows - 2), (LogDetail{"Error", error}));
    EXPECT_EQ(failed.detailsEN->back(), (LogDetail{"Result", "the changes were saved but are not in force"}));
    applier->failure.clear();
}

TEST_F(DHCPGuardTest, AnUnreadableStoreChangesAndForgetsNothing) {
    const std::string a = addService("en2");
    const std::string damaged = "{ this is not the store";
    for (bool installed : {false, true}) {
        SCOPED_TRACE(installed ? "installed" : "first run");
        state = HelperState{};
        if (installed) installedWith({a});
        const HelperState stateBefore = state;
        saveState(paths, state);
        files::writeAtomically(root.store(), damaged);

        check();

        EXPECT_EQ(state, stateBefore);
        EXPECT_EQ(loadState(paths), stateBefore);
        EXPECT_EQ(root.readStore(), damaged);
        EXPECT_TRUE(events().empty());
        ASSERT_FALSE(log.lines().empty());
        EXPECT_EQ(log.lines().back().level, LogLevel::error);
        EXPECT_TRUE(
            log.lines().back().text.starts_with("DHCP guard: the network configuration cannot be read ("));
    }
}

TEST_F(DHCPGuardTest, AfterAnUnreadableStoreTheKnownServicesAreStillKnown) {
    const std::string a = addService("en2");
    const std::string good = root.readStore();
    installedWith({a});
    files::writeAtomically(root.store(), "[]");
    check();
    files::writeAtomically(root.store(), good);
    check();
    EXPECT_EQ(service(a).config.mode, IPv4Mode::dhcp);
    EXPECT_TRUE(events().empty());
}

// --- The repair ---

using DHCPGuardRepairTest = DHCPGuardTest;

TEST_F(DHCPGuardRepairTest, RestoresDHCPOnceOnAVirtualServiceAnEarlierGuardTurnedOff) {
    const std::string id = addService("en9", "iPhone USB");
    turnOff(id);
    journalBlocked(id, AppLanguage::cs);
    journalLine("not json at all");
    journalLine(R"({"message": "DHCP zablokováno: half an event"})");
    journalBlocked(id, AppLanguage::en);

    repair();

    EXPECT_EQ(service(id).config.mode, IPv4Mode::dhcp);
    EXPECT_EQ(state.repairedDHCPServiceIDs, std::vector<std::string>{id});
    EXPECT_EQ(loadState(paths).repairedDHCPServiceIDs, std::vector<std::string>{id});
    ASSERT_EQ(restoredMessages(),
              std::vector<std::string>{"DHCP restored on virtual interface “iPhone USB” (en9)"});
    const HelperEvent restored = events().back();
    EXPECT_FALSE(restored.isError);
    EXPECT_EQ(restored.message, "DHCP vráceno na virtuálním rozhraní „iPhone USB“ (en9)");
    EXPECT_EQ(restored.detailsEN,
              (Details{{"Service", "iPhone USB"},
                       {"Service ID", id},
                       {"Interface", "en9"},
                       {"Why",
                        "an earlier version of the DHCP guard wrongly turned off IPv4 on a virtual interface "
                        "(iPhone/iPad over USB, USB-C port, Thunderbolt Bridge) that needs DHCP"}}));

    // Off again (by someone else): a later start does not repair it a second time.
    turnOff(id);
    auto again = std::make_unique<DHCPGuard>(
        DHCPGuard::Context{work, paths, log, journal, state, generation, reader, writer});
    work.sync([&] { again->repairVirtualServices(); });
    again->waitForReads();
    EXPECT_EQ(service(id).config.mode, IPv4Mode::off);
    EXPECT_EQ(restoredMessages().size(), 1u);
}

// The words after the opening changed with the platform; the repair goes by the opening,
// so the blocks this guard journals now are recognised too, in either language.
TEST_F(DHCPGuardRepairTest, RecognisesTheBlocksThisGuardJournals) {
    for (AppLanguage language : {AppLanguage::cs, AppLanguage::en}) {
        setCurrentLanguage(language);
        const std::string id = addService(language == AppLanguage::cs ? "anpi0" : "en9", "iPhone USB");
        turnOff(id);
        ServiceInfo info;
        info.id = id;
        info.name = "iPhone USB";
        info.bsdName = language == AppLanguage::cs ? "anpi0" : "en9";
        journal.append(guard_events::blocked(info, guard_events::blockedServiceDetails(info, nullptr)),
                       false);
        repair();
        EXPECT_EQ(service(id).config.mode, IPv4Mode::dhcp) << (language == AppLanguage::cs ? "cs" : "en");
    }
    setCurrentLanguage(AppLanguage::en);
}

TEST_F(DHCPGuardRepairTest, LeavesAloneWhatIsNoLongerAVirtualServiceThatIsOff) {
    const std::string plain = addService("en2"); // not virtual
    turnOff(plain);
    const std::string stillOn = addService("en9", "iPhone"); // virtual, but DHCP already
    const std::string removed = "6C0F3D1A-0000-4000-8000-000000000001";
    for (const auto& id : {plain, stillOn, removed})
        journalBlocked(id, AppLanguage::cs);
    const std::string before = root.readStore();

    repair();

    EXPECT_EQ(root.readStore(), before);
    EXPECT_TRUE(restoredMessages().empty());
    EXPECT_FALSE(state.repairedDHCPServiceIDs);
}

TEST_F(DHCPGuardRepairTest, AFailedRestoreIsReportedAndTriedAgainNextTime) {
    const std::string id = addService("en9", "iPhone USB");
    turnOff(id);
    journalBlocked(id, AppLanguage::cs);
    std::filesystem::remove(root.lockFile()); // nothing can be saved: no lock to take
    std::filesystem::create_directories(root.lockFile());

    repair();
    std::filesystem::remove(root.lockFile());
    EXPECT_FALSE(state.repairedDHCPServiceIDs);
    EXPECT_EQ(service(id).config.mode, IPv4Mode::off);
    ASSERT_EQ(
        restoredMessages(),
        std::vector<std::string>{
            "Restoring DHCP on “iPhone USB” failed: Cannot lock the network configuration: Is a directory"});
    EXPECT_TRUE(events().back().isError);
    EXPECT_FALSE(events().back().details);

    repair();
    EXPECT_EQ(state.repairedDHCPServiceIDs, std::vector<std::string>{id});
    EXPECT_EQ(service(id).config.mode, IPv4Mode::dhcp);
}

// Saved but not in force: the store holds DHCP again, so there is nothing left to repair.
TEST_F(DHCPGuardRepairTest, ARestoreSavedButNotInForceIsRememberedAndSaysSo) {
    const std::string id = addService("en9", "iPhone USB");
    turnOff(id);
    journalBlocked(id, AppLanguage::cs);
    applier->failure = "busy";

    repair();
    applier->failure.clear();
    EXPECT_EQ(service(id).config.mode, IPv4Mode::dhcp);
    EXPECT_EQ(state.repairedDHCPServiceIDs, std::vector<std::string>{id});
    ASSERT_EQ(restoredMessages(),
              std::vector<std::string>{
                  "Restoring DHCP on “iPhone USB” failed: Applying the configuration failed: busy"});
    EXPECT_TRUE(events().back().isError);
    EXPECT_EQ(events().back().detailsEN,
              (Details{{"Result", "the changes were saved but are not in force"}}));
}

TEST_F(DHCPGuardRepairTest, WithoutAJournalThereIsNothingToRepair) {
    const std::string id = addService("en9", "iPhone");
    turnOff(id);
    repair();
    EXPECT_EQ(service(id).config.mode, IPv4Mode::off);
    EXPECT_FALSE(files::exists(paths.journalFile()));
}

// --- Start and debounce ---

class DHCPGuardStartTest : public DHCPGuardTest {
  protected:
    // Waits until the guard has run `count` checks; fails instead of hanging.
    bool waitForChecks(std::uint64_t count) {
        for (int i = 0; i < 1000 && guard->checksRun() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return guard->checksRun() >= count;
    }
    // Returns once every debounced task scheduled so far has had its turn, and the checks
    // they started are done: the marker is scheduled from the work queue behind them, and
    // delayed tasks due at the same time run in the order they were scheduled.
    void waitPastTheDebounce() {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        work.async([&] {
            work.asyncAfter(DHCPGuard::debounceDelay, [&] {
                std::lock_guard lock(mutex);
                finished = true;
                done.notify_all();
            });
        });
        std::unique_lock lock(mutex);
        ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(10), [&] { return finished; }));
        lock.unlock();
        guard->waitForReads();
    }

    std::unique_ptr<NetworkChangeSource> store;
};

TEST_F(DHCPGuardStartTest, ABurstOfNotificationsLeadsToOneCheck) {
    installedWith({});
    for (int i = 0; i < 3; ++i)
        work.async([&] { guard->scheduleCheck(); });
    waitPastTheDebounce();
    EXPECT_EQ(guard->checksRun(), 1u);
    EXPECT_EQ(work.sync([&] { return generation; }), 3);

    // A notification after the quiet time is a burst of its own.
    work.async([&] { guard->scheduleCheck(); });
    waitPastTheDebounce();
    EXPECT_EQ(guard->checksRun(), 2u);
}

// The system changes its services: with the guard on, each burst is one check; with it off,
// the guard neither checks nor reads the store, at start or after a change.
TEST_F(DHCPGuardStartTest, ChangesAreCheckedOnlyWhileTheGuardIsOn) {
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "on" : "off");
        installedWith(state.knownServiceIDs);
        state.dhcpGuardEnabled = on;
        const std::uint64_t checksBefore = guard->checksRun();
        store = work.sync([&] {
            return guard->start([&](std::function<void()> notify) {
                return std::make_unique<NetworkChangeSource>(paths.preferencesStore(), work,
                                                             std::move(notify));
            });
        });
        ASSERT_TRUE(store);
        guard->waitForReads();
        EXPECT_EQ(guard->checksRun(), checksBefore + (on ? 1 : 0));

        const std::int64_t generationBefore = work.sync([&] { return generation; });
        const std::string id = addService("en2", on ? "On" : "Off");
        testing::OpenWatch reads(root.store());
        for (int i = 0; i < 1000 && work.sync([&] { return generation; }) == generationBefore; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_NE(work.sync([&] { return generation; }), generationBefore) << "no notification came";
        waitPastTheDebounce();
        EXPECT_EQ(guard->checksRun(), checksBefore + (on ? 2 : 0));
        EXPECT_EQ(reads.opened(), on);
        EXPECT_EQ(service(id).config.mode, on ? IPv4Mode::off : IPv4Mode::dhcp);
        work.sync([&] { store.reset(); });
    }
}

TEST_F(DHCPGuardStartTest, WithoutNotificationsTheGuardRecordsItCannotMonitorAndStops) {
    const std::string id = addService("en9", "iPhone");
    turnOff(id);
    journalBlocked(id, AppLanguage::cs); // the repair would act on this
    store = work.sync([&] {
        return guard->start([](std::function<void()>) -> std::unique_ptr<NetworkChangeSource> {
            throw SystemError("inotify_init1", EMFILE);
        });
    });
    EXPECT_FALSE(store);
    EXPECT_EQ(guard->checksRun(), 0u);
    EXPECT_FALSE(state.initialized);
    EXPECT_EQ(service(id).config.mode, IPv4Mode::off);
    ASSERT_EQ(events().size(), 2u);
    const HelperEvent failed = events()[1];
    EXPECT_TRUE(failed.isError);
    EXPECT_EQ(failed.message, "Nelze sledovat změny sítě");
    EXPECT_EQ(failed.messageEN, "Cannot monitor network changes");
    EXPECT_FALSE(failed.details);
}

TEST_F(DHCPGuardStartTest, StartRepairsFirstAndThenChecks) {
    const std::string id = addService("en9", "iPhone");
    turnOff(id);
    journalBlocked(id, AppLanguage::cs);
    store = work.sync([&] {
        return guard->start([&](std::function<void()> notify) {
            return std::make_unique<NetworkChangeSource>(paths.preferencesStore(), work, std::move(notify));
        });
    });
    ASSERT_TRUE(store);
    guard->waitForReads();
    const auto texts = messages();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[1], "DHCP restored on virtual interface “iPhone” (en9)");
    EXPECT_EQ(texts[2], "Helper installed, 1 existing services registered");
    EXPECT_EQ(service(id).config.mode, IPv4Mode::dhcp);
    work.sync([&] { store.reset(); });
}

TEST_F(DHCPGuardStartTest, StartsWatchingAndBlocksAServiceAddedLater) {
    const std::string existing = addService("en3");
    store = work.sync([&] {
        return guard->start([&](std::function<void()> notify) {
            return std::make_unique<NetworkChangeSource>(paths.preferencesStore(), work, std::move(notify));
        });
    });
    ASSERT_TRUE(store);
    guard->waitForReads();
    EXPECT_EQ(guard->checksRun(), 1u);
    EXPECT_EQ(messages(), std::vector<std::string>{"Helper installed, 1 existing services registered"});

    // The system adds a service: its commit replaces the store, the guard checks.
    const std::string id = addService("en2");
    ASSERT_TRUE(waitForChecks(2));
    waitPastTheDebounce();
    EXPECT_EQ(service(id).config.mode, IPv4Mode::off);
    EXPECT_EQ(service(existing).config.mode, IPv4Mode::dhcp);
    EXPECT_EQ(
        messages().back(),
        "DHCP blocked: the system created service “USB 10/100/1000 LAN” (en2) with DHCP, IPv4 turned off");
    work.sync([&] { store.reset(); });
}

} // namespace
} // namespace qen
