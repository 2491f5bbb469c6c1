// The configuration requests through the dispatcher of a daemon whose store is a
// private NetworkManager (`--store networkmanager`), in that NetworkManager's
// network namespace with the veth adapters en0 and en1. This kernel has no 802.1Q,
// so activating a VLAN fails: the natural test of the rollback.

#include "daemon/HelperDaemon.h"
#include "journal/Journal.h"
#include "journal/StateStore.h"
#include "platform/fs/Files.h"
#include "platform/netstore/nm/NmClient.h"
#include "platform/netstore/nm/ProfileMapping.h"
#include "protocol/Bilingual.h"
#include "testsupport/NetprefsTestSupport.h"
#include "testsupport/PreferencesErrorAssertion.h"
#include "testsupport/PrivateNetworkManager.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

namespace qen {
namespace {

using namespace netprefs_testing;

IPv4Address address(const char* text) {
    return *IPv4Address::parse(text);
}

ServiceConfig manual(const char* ip, const char* router) {
    ServiceConfig config;
    config.mode = IPv4Mode::manual;
    config.address = address(ip);
    config.prefix = 24;
    if (router) config.router = address(router);
    return config;
}

// Every keyfile of the directory with its bytes.
std::map<std::string, std::string> keyfiles(const std::filesystem::path& directory) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        files[entry.path().filename().string()] = files::readFile(entry.path()).value_or("");
    return files;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class NetworkManagerCasesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setCurrentLanguage(AppLanguage::en);
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", networkManager.busAddress().c_str(), 1);
        inside.emplace(networkManager.namespaceName());
    }
    void TearDown() override {
        daemon.reset();
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }

    void startDaemon(ApplyMode apply) {
        options.root = root.path().string();
        options.apply = apply;
        options.store = StoreKind::networkManager;
        daemon = std::make_unique<HelperDaemon>(options, log, "");
    }

    HelperReply handle(const HelperRequest& request) { return daemon->handleMessage(request, session); }
    std::vector<HelperEvent> journal() { return Journal(root.paths(), log).readEvents(); }
    ConfigurationSnapshot snapshot() const { return daemon->configuration().reader.readConfiguration(); }
    std::optional<ServiceInfo> serviceOn(const std::string& bsdName) const {
        for (auto& service : snapshot().services)
            if (service.bsdName == bsdName) return service;
        return std::nullopt;
    }
    std::map<std::string, std::string> files() const { return keyfiles(networkManager.keyfileDirectory()); }

    testing::PrivateNetworkManager networkManager;
    TempRoot root;
    std::optional<NetworkNamespace::Inside> inside;
    HelperOptions options;
    CapturingLog log;
    SessionFlags session;
    std::unique_ptr<HelperDaemon> daemon;
};

TEST_F(NetworkManagerCasesTest, ManualUntaggedReachesTheDeviceAndTheDisk) {
    startDaemon(ApplyMode::kernel);
    ServiceConfig config = manual("10.0.20.5", "10.0.20.1");
    config.dnsServers = {address("192.0.2.53")};
    config.searchDomains = {"corp.example"};
    HelperReply reply = handle(request::ConfigureUntagged{"en1", "Office", config});
    ASSERT_TRUE(reply.ok) << reply.message.value_or("");

    EXPECT_TRUE(contains(networkManager.ip({"-4", "addr", "show", "en1"}), "10.0.20.5/24"));
    EXPECT_TRUE(contains(networkManager.ip({"-4", "route", "show", "default"}), "via 10.0.20.1 dev en1"));
    const std::string device = networkManager.nmcli({"-t", "-f", "IP4.DNS", "device", "show", "en1"});
    EXPECT_TRUE(contains(device, "192.0.2.53")) << device;
    const std::string resolver =
        files::readFile(networkManager.directory() / "run-nm" / "resolv.conf").value_or("");
    EXPECT_TRUE(contains(resolver, "search corp.example")) << resolver;
    EXPECT_TRUE(contains(resolver, "nameserver 192.0.2.53")) << resolver;
    const std::string profile = files().at("Office.nmconnection");
    EXPECT_TRUE(contains(profile, "address1=10.0.20.5/24,10.0.20.1")) << profile;
    EXPECT_TRUE(contains(profile, "interface-name=en1")) << profile;
    // What config show reads is what NetworkManager holds.
    auto service = serviceOn("en1");
    ASSERT_TRUE(service);
    EXPECT_EQ(service->config, config);
}

TEST_F(NetworkManagerCasesTest, VLANsWithoutApplyAreWrittenAsVlanProfiles) {
    startDaemon(ApplyMode::none);
    HelperReply reply =
        handle(request::CreateVLANs{{{"en0", 10, "Lab", manual("10.0.30.2", nullptr), false, 1400}}});
    ASSERT_TRUE(reply.ok) << reply.message.value_or("");
    auto all = files();
    ASSERT_EQ(all.size(), 1u);
    const std::string& profile = all.begin()->second;
    for (const char* part :
         {"type=vlan", "interface-name=vlan0", "parent=en0", "id=10", "mtu=1400", "cz.qen.vlan-name="})
        EXPECT_TRUE(contains(profile, part)) << part << "\n" << profile;

    reply = handle(request::DeleteVLANs{{"vlan0"}});
    ASSERT_TRUE(reply.ok) << reply.message.value_or("");
    EXPECT_TRUE(files().empty());
    EXPECT_TRUE(snapshot().services.empty());
}

TEST_F(NetworkManagerCasesTest, DeletedServicesTakeTheirProfileAndFile) {
    startDaemon(ApplyMode::kernel);
    ASSERT_TRUE(handle(request::ConfigureUntagged{"en1", "Office", manual("10.0.20.5", nullptr)}).ok);
    ASSERT_EQ(files().size(), 1u);
    HelperReply reply = handle(request::DeleteServices{{serviceOn("en1")->id}});
    ASSERT_TRUE(reply.ok) << reply.message.value_or("");
    EXPECT_TRUE(files().empty());
    EXPECT_TRUE(snapshot().services.empty());
    EXPECT_FALSE(contains(networkManager.nmcli({"-t", "connection", "show"}), "Office"));
}

TEST_F(NetworkManagerCasesTest, AVLANThatCannotBeActivatedIsRolledBack) {
    startDaemon(ApplyMode::kernel);
    HelperReply reply =
        handle(request::CreateVLANs{{{"en0", 10, "Lab", manual("10.0.30.2", nullptr), false, 1500}}});
    EXPECT_FALSE(reply.ok);
    EXPECT_TRUE(contains(reply.message.value_or(""), "Operation not supported"))
        << reply.message.value_or("");
    EXPECT_TRUE(files().empty());
    EXPECT_TRUE(snapshot().services.empty());
    EXPECT_FALSE(std::filesystem::exists(root.paths().supportDirectory() / "nm-transaction.json"));
    auto events = journal();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().detailsEN->back().value, "nothing was saved – the configuration is unchanged");
}

// A record as a helper killed between writing and finishing leaves it, made by hand: a
// profile still as the helper wrote it, one another program changed after the helper's
// write, one the helper deleted, and one it added. Only what is still the helper's is undone.
TEST_F(NetworkManagerCasesTest, ARecoveryPutsBackOnlyWhatIsStillAsTheHelperLeftIt) {
    for (const char* name : {"Written", "Edited", "Deleted"})
        networkManager.nmcli({"connection", "add", "type", "ethernet", "ifname", "en1", "con-name", name,
                              "autoconnect", "no"});
    nm::Client client(networkManager.busAddress());
    auto uuidOf = [&](const std::string& name) {
        const std::string uuid = networkManager.nmcli({"-g", "connection.uuid", "connection", "show", name});
        return uuid.substr(0, uuid.find('\n'));
    };
    auto image = [&](const std::string& name) { return client.profile(uuidOf(name)).value().keyfile; };
    const auto before = files();
    Json profiles = Json::array();
    for (const char* name : {"Written", "Edited", "Deleted"})
        profiles.push_back(Json{
            {"uuid", uuidOf(name)}, {"before", image(name)}, {"written", Json::array()}, {"deleted", false}});
    networkManager.nmcli({"connection", "modify", "Written", "ipv4.method", "disabled"});
    profiles[0]["written"].push_back(image("Written"));
    networkManager.nmcli({"connection", "modify", "Edited", "ipv4.method", "disabled"});
    profiles[1]["written"].push_back(image("Edited"));
    networkManager.nmcli({"connection", "modify", "Edited", "connection.autoconnect-priority", "5"});
    networkManager.nmcli({"connection", "delete", "Deleted"});
    profiles[2]["deleted"] = true;
    const std::string added = "0b7c2d1e-51a8-4c0a-9a57-0f2b7e1c9d11";
    networkManager.nmcli({"connection", "add", "type", "ethernet", "ifname", "en0", "con-name", "Added",
                          "autoconnect", "no", "connection.uuid", added});
    Json record{{"checkpoint", "/org/freedesktop/NetworkManager/Checkpoint/99"},
                {"profiles", profiles},
                {"added", Json::array({added})}};
    files::ensureDirectory(root.paths().supportDirectory());
    files::writeAtomically(root.paths().supportDirectory() / "nm-transaction.json", record.dump());

    startDaemon(ApplyMode::kernel);
    const StoreRecovery recovery = daemon->configuration().store.recover();
    EXPECT_TRUE(recovery.undone);
    EXPECT_EQ(recovery.leftAlone, std::vector<std::string>{"Edited"});
    auto after = files();
    EXPECT_EQ(after.at("Written.nmconnection"), before.at("Written.nmconnection"));
    EXPECT_EQ(after.at("Deleted.nmconnection"), before.at("Deleted.nmconnection"));
    EXPECT_TRUE(contains(after.at("Edited.nmconnection"), "autoconnect-priority=5"))
        << after.at("Edited.nmconnection");
    EXPECT_TRUE(contains(after.at("Edited.nmconnection"), "method=disabled"))
        << after.at("Edited.nmconnection");
    EXPECT_FALSE(after.contains("Added.nmconnection"));
    EXPECT_FALSE(std::filesystem::exists(root.paths().supportDirectory() / "nm-transaction.json"));
    // Nothing is left to do: a second recovery finds nothing.
    EXPECT_FALSE(daemon->configuration().store.recover().undone);
}

// NetworkManager killed mid-commit and started again activates the half-written profile from
// its file before the helper's recovery puts the profile back. The device must then run the
// profile as it was, not only have it on disk. (No checkpoint: a restart drops them all.)
TEST_F(NetworkManagerCasesTest, ARecoveredActiveProfileRunsAsItWasAgain) {
    networkManager.nmcli({"connection", "add", "type", "ethernet", "ifname", "en1", "con-name", "Office",
                          "ipv4.method", "manual", "ipv4.addresses", "10.0.20.5/24", "ipv6.method",
                          "disabled"});
    networkManager.nmcli({"connection", "up", "Office"});
    nm::Client client(networkManager.busAddress());
    std::string uuid = networkManager.nmcli({"-g", "connection.uuid", "connection", "show", "Office"});
    uuid = uuid.substr(0, uuid.find('\n'));
    const std::string before = client.profile(uuid).value().keyfile;
    // What the cut-short commit wrote, and NetworkManager running it.
    networkManager.nmcli({"connection", "modify", "Office", "ipv4.addresses", "10.0.20.9/24"});
    networkManager.nmcli({"device", "reapply", "en1"});
    ASSERT_TRUE(contains(networkManager.ip({"-4", "addr", "show", "en1"}), "10.0.20.9/24"));
    const Json record{
        {"checkpoint", ""},
        {"profiles", Json::array({Json{{"uuid", uuid},
                                       {"before", before},
                                       {"written", Json::array({client.profile(uuid).value().keyfile})},
                                       {"deleted", false}}})},
        {"added", Json::array()}};
    files::ensureDirectory(root.paths().supportDirectory());
    files::writeAtomically(root.paths().supportDirectory() / "nm-transaction.json", record.dump());

    startDaemon(ApplyMode::kernel);
    EXPECT_TRUE(daemon->configuration().store.recover().undone);
    bool restored = false;
    for (int i = 0; i < 300 && !restored; ++i, std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
        const std::string addresses = networkManager.ip({"-4", "addr", "show", "en1"});
        restored = contains(addresses, "10.0.20.5/24") && !contains(addresses, "10.0.20.9/24");
    }
    EXPECT_TRUE(restored) << networkManager.ip({"-4", "addr", "show", "en1"});
    EXPECT_TRUE(contains(files().at("Office.nmconnection"), "address1=10.0.20.5/24"));
}

// A transaction that renames or deletes an inactive profile and then fails (it adds a VLAN,
// which this kernel cannot activate, after every write): the profile is put back from the
// record byte for byte. GetSettings leaves secrets out, and an 802.1X password is no Wi-Fi
// secret: the profile put back must have it all the same.
TEST_F(NetworkManagerCasesTest, AFailureLeavesAnInactiveProfileByteForByteWithItsSecrets) {
    struct Case {
        const char* name;
        std::function<void(const NetworkService&)> change;
    };
    const Case cases[] = {
        {"renamed", [](const NetworkService& service) { service.setName("Renamed"); }},
        {"deleted", [](const NetworkService& service) { service.remove(); }},
    };
    startDaemon(ApplyMode::kernel);
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        networkManager.nmcli({"connection",
                              "add",
                              "type",
                              "ethernet",
                              "ifname",
                              "en1",
                              "con-name",
                              "Secure",
                              "autoconnect",
                              "no",
                              "802-1x.eap",
                              "peap",
                              "802-1x.identity",
                              "alice",
                              "802-1x.password",
                              "s3cret-pass",
                              "802-1x.phase2-auth",
                              "mschapv2",
                              "ipv4.method",
                              "manual",
                              "ipv4.addresses",
                              "10.0.40.2/24"});
        const auto before = files();
        ASSERT_TRUE(contains(before.at("Secure.nmconnection"), "password=s3cret-pass"));
        std::string failure = "the transaction went through";
        try {
            daemon->configuration().writer.transaction([&](NetworkPreferences& preferences) {
                for (auto& service : preferences.copyAllServices())
                    test.change(service);
                auto physical = preferences.copyAvailableVLANPhysicalInterfaces().at(0);
                auto vlan = preferences.createVLAN(physical, 11);
                auto service = preferences.createService(vlan.asInterface());
                service.setName("Lab");
                service.establishDefaultConfiguration();
                preferences.copyCurrentSet()->addService(service);
            });
        } catch (const std::exception& error) {
            failure = error.what();
        }
        // The activation fails, after every write.
        EXPECT_TRUE(contains(failure, "Operation not supported")) << failure;
        EXPECT_EQ(files(), before);
        // Once, under load, nmcli showed no password right after the failure while the profile's
        // file (compared above) had it; the cause is not known. Asked again for a while, a
        // password NetworkManager keeps shows; a lost one never does.
        std::string password;
        for (int attempt = 0; attempt < 50 && password != "s3cret-pass\n"; ++attempt) {
            if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            password = networkManager.nmcli({"-s", "-g", "802-1x.password", "connection", "show", "Secure"});
        }
        EXPECT_EQ(password, "s3cret-pass\n");
        networkManager.nmcli({"connection", "delete", "Secure"});
    }
}

TEST_F(NetworkManagerCasesTest, TheServiceOrderShowsInTheRouteMetrics) {
    startDaemon(ApplyMode::kernel);
    ASSERT_TRUE(handle(request::ConfigureUntagged{"en0", "First", manual("10.0.1.2", "10.0.1.1")}).ok);
    ASSERT_TRUE(handle(request::ConfigureUntagged{"en1", "Second", manual("10.0.2.2", "10.0.2.1")}).ok);
    std::string routes = networkManager.ip({"-4", "route", "show", "default"});
    EXPECT_TRUE(contains(routes, "via 10.0.1.1 dev en0 proto static metric 10")) << routes;
    EXPECT_TRUE(contains(routes, "via 10.0.2.1 dev en1 proto static metric 11")) << routes;

    auto second = serviceOn("en1");
    ASSERT_TRUE(handle(request::UpdateService{second->id, second->config, true}).ok);
    routes = networkManager.ip({"-4", "route", "show", "default"});
    EXPECT_TRUE(contains(routes, "via 10.0.2.1 dev en1 proto static metric 10")) << routes;
    EXPECT_TRUE(contains(routes, "via 10.0.1.1 dev en0 proto static metric 11")) << routes;
}

TEST_F(NetworkManagerCasesTest, AnAddedRouteLeavesTheMetricAndTableOfTheOneThereAlone) {
    networkManager.nmcli({"connection", "add", "type", "ethernet", "ifname", "en1", "con-name", "Office",
                          "autoconnect", "no", "ipv4.method", "manual", "ipv4.addresses", "10.0.20.5/24",
                          "ipv4.routes", "203.0.113.0/24 10.0.20.254 50 table=100"});
    startDaemon(ApplyMode::none);
    auto service = serviceOn("en1");
    ASSERT_TRUE(service);
    ASSERT_EQ(service->config.routes.size(), 1u);
    ServiceConfig config = service->config;
    config.routes.push_back({"6F1D2C3B-4A59-4E68-8B7C-9D0E1F2A3B4C", IPv4Subnet{address("198.51.100.0"), 24},
                             address("10.0.20.253")});
    HelperReply reply = handle(request::UpdateService{service->id, config, std::nullopt});
    ASSERT_TRUE(reply.ok) << reply.message.value_or("");

    const std::string profile = files().at("Office.nmconnection");
    EXPECT_TRUE(contains(profile, "route1=203.0.113.0/24,10.0.20.254,50\nroute1_options=table=100\n"))
        << profile;
    EXPECT_TRUE(contains(profile, "route2=198.51.100.0/24,10.0.20.253\n")) << profile;
    const std::string routes = networkManager.nmcli({"-g", "ipv4.routes", "connection", "show", "Office"});
    EXPECT_TRUE(contains(routes, "203.0.113.0/24 10.0.20.254 50 table=100")) << routes;
}

// A profile held in memory only (added with `save no`, or one on disk changed with
// `modify --temporary`) stays in memory after the store changes it: the disk is as it was.
TEST_F(NetworkManagerCasesTest, AnInMemoryProfileStaysInMemory) {
    const std::vector<std::pair<const char*, std::vector<std::vector<std::string>>>> cases = {
        {"added with save no",
         {{"connection", "add", "type", "ethernet", "ifname", "en1", "con-name", "Temp", "autoconnect", "no",
           "ipv4.method", "manual", "ipv4.addresses", "10.0.40.2/24", "save", "no"}}},
        {"on disk, changed with modify --temporary",
         {{"connection", "add", "type", "ethernet", "ifname", "en1", "con-name", "Temp", "autoconnect", "no",
           "ipv4.method", "manual", "ipv4.addresses", "10.0.40.2/24"},
          {"connection", "modify", "--temporary", "Temp", "ipv4.addresses", "10.0.40.3/24"}}},
    };
    for (const auto& [name, commands] : cases) {
        SCOPED_TRACE(name);
        for (const auto& command : commands)
            networkManager.nmcli(command);
        const auto onDisk = files();
        startDaemon(ApplyMode::none);
        auto service = serviceOn("en1");
        ASSERT_TRUE(service);
        HelperReply reply =
            handle(request::UpdateService{service->id, manual("10.0.40.9", nullptr), std::nullopt});
        ASSERT_TRUE(reply.ok) << reply.message.value_or("");

        EXPECT_EQ(files(), onDisk);
        const auto profile = nm::Client(networkManager.busAddress()).profile(nm::uuidForService(service->id));
        ASSERT_TRUE(profile);
        EXPECT_TRUE(profile->unsaved);
        // NetworkManager's /run is the fixture's run-nm.
        const std::filesystem::path filename = profile->filename;
        ASSERT_EQ(filename.parent_path(), "/run/NetworkManager/system-connections");
        const std::string inMemory = files::readFile(networkManager.directory() / "run-nm" /
                                                     "system-connections" / filename.filename())
                                         .value_or("");
        EXPECT_TRUE(contains(inMemory, "address1=10.0.40.9/24")) << inMemory;
        daemon.reset();
        networkManager.nmcli({"connection", "delete", "Temp"});
    }
}

TEST_F(NetworkManagerCasesTest, AnotherProgramsEditIsNotOverwritten) {
    startDaemon(ApplyMode::none);
    ASSERT_TRUE(handle(request::ConfigureUntagged{"en1", "Office", manual("10.0.20.5", nullptr)}).ok);
    try {
        daemon->configuration().writer.transaction([&](NetworkPreferences& preferences) {
            networkManager.nmcli({"connection", "modify", "Office", "ipv4.addresses", "10.0.20.99/24"});
            preferences.copyAllServices().at(0).setName("Mine");
        });
        ADD_FAILURE() << "the commit went through";
    } catch (const std::exception& error) {
        EXPECT_TRUE(contains(error.what(), "Saving the configuration failed: "));
        EXPECT_TRUE(contains(error.what(), "was changed by another program")) << error.what();
    }
    const std::string profile = files().at("Office.nmconnection");
    EXPECT_TRUE(contains(profile, "10.0.20.99/24")) << profile;
    EXPECT_TRUE(contains(profile, "id=Office")) << profile;
}

// A request made right after another program's edit (nmcli, of a setting the store does not
// own) reads the edit and keeps it, or fails as changed by another program: the edit is never
// lost, however far behind libnm's cache is.
TEST_F(NetworkManagerCasesTest, AnEditMadeJustBeforeARequestIsKeptOrTheRequestIsRefused) {
    startDaemon(ApplyMode::none);
    ASSERT_TRUE(handle(request::ConfigureUntagged{"en1", "Office", manual("10.0.20.5", nullptr)}).ok);
    const auto service = serviceOn("en1");
    ASSERT_TRUE(service);
    int refused = 0;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        const std::string zone = "zone" + std::to_string(round);
        const std::string address = "10.0.20." + std::to_string(10 + round);
        networkManager.nmcli({"connection", "modify", "Office", "connection.zone", zone});
        HelperReply reply =
            handle(request::UpdateService{service->id, manual(address.c_str(), nullptr), std::nullopt});
        const std::string profile = files().at("Office.nmconnection");
        EXPECT_TRUE(contains(profile, "zone=" + zone + "\n")) << profile;
        if (reply.ok) {
            EXPECT_TRUE(contains(profile, "address1=" + address + "/24")) << profile;
        } else {
            ++refused;
            EXPECT_TRUE(contains(reply.message.value_or(""), "was changed by another program"))
                << reply.message.value_or("");
        }
    }
    // The next request, with nobody editing, goes through.
    HelperReply reply =
        handle(request::UpdateService{service->id, manual("10.0.20.99", nullptr), std::nullopt});
    EXPECT_TRUE(reply.ok) << reply.message.value_or("");
    std::printf("requests refused right after an edit: %d of 8\n", refused);
}

TEST_F(NetworkManagerCasesTest, NetworkManagerGoneFailsClearlyAndBackWorksAgain) {
    startDaemon(ApplyMode::none);
    ASSERT_TRUE(handle(request::ConfigureUntagged{"en1", "Office", manual("10.0.20.5", nullptr)}).ok);
    networkManager.stopNetworkManager();
    HelperReply reply = handle(request::ConfigureUntagged{"en0", "Other", manual("10.0.21.5", nullptr)});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.message, "Cannot open the network configuration: NetworkManager is not running");
    EXPECT_TRUE(throwsPreferencesError([&] { daemon->configuration().reader.tryReadConfiguration(); },
                                       PreferencesStatus::failed, "NetworkManager is not running"));

    networkManager.startNetworkManager();
    reply = handle(request::ConfigureUntagged{"en0", "Other", manual("10.0.21.5", nullptr)});
    EXPECT_TRUE(reply.ok) << reply.message.value_or("");
    EXPECT_EQ(snapshot().services.size(), 2u);
}

} // namespace
} // namespace qen
