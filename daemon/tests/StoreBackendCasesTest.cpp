// Requests that must come out the same whichever store the daemon has: each case runs
// on the store file and on a private NetworkManager, through the dispatcher of an
// in-process daemon in a network namespace of its own (NetworkManager's, with the veth
// adapters en0 and en1, for both).

#include "daemon/HelperDaemon.h"
#include "journal/Journal.h"
#include "journal/StateStore.h"
#include "platform/fs/Files.h"
#include "platform/net/KernelMTU.h"
#include "protocol/Bilingual.h"
#include "testsupport/DirectoryWatch.h"
#include "testsupport/NetprefsTestSupport.h"
#include "testsupport/PreferencesErrorAssertion.h"
#include "testsupport/PrivateNetworkManager.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <set>

namespace qen {
namespace {

using namespace netprefs_testing;
using namespace std::chrono_literals;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class StoreBackendCases : public ::testing::TestWithParam<StoreKind> {
  protected:
    void SetUp() override {
        setCurrentLanguage(AppLanguage::en);
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", networkManager.busAddress().c_str(), 1);
        inside.emplace(networkManager.namespaceName());
        options.root = root.path().string();
        options.store = GetParam();
        // The store file starts as a fresh system's; NetworkManager's starts without profiles.
        if (GetParam() == StoreKind::file)
            root.writeStore(R"({"CurrentSet": "/Sets/SET", "Sets": {"SET": {"UserDefinedName": "Automatic",
                               "Network": {"Global": {"IPv4": {"ServiceOrder": []}}, "Service": {}}}}})");
    }
    void TearDown() override {
        daemon.reset();
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }

    void startDaemon(ApplyMode apply) {
        options.apply = apply;
        daemon = std::make_unique<HelperDaemon>(options, log, "");
    }
    HelperReply handle(const HelperRequest& request) { return daemon->handleMessage(request, session); }

    // Where each backend's commit lands, and the files of it a commit writes.
    std::filesystem::path storeDirectory() const {
        return GetParam() == StoreKind::file ? root.store().parent_path() : networkManager.keyfileDirectory();
    }
    bool isStoreFile(const std::string& name) const {
        return GetParam() == StoreKind::file ? name == root.store().filename().string()
                                             : name.ends_with(".nmconnection");
    }
    // The stored MTU of the service on `bsdName`, read through a reference of the daemon's store.
    std::optional<int64_t> storedMTU(const std::string& bsdName) const {
        auto preferences = daemon->configuration().preferences.create("test");
        if (!preferences) return std::nullopt;
        for (auto& service : preferences->copyAllServices())
            if (auto interface = service.interface(); interface && interface->bsdName() == bsdName)
                return interface->mtu();
        return std::nullopt;
    }

    testing::PrivateNetworkManager networkManager;
    TempRoot root;
    std::optional<NetworkNamespace::Inside> inside;
    HelperOptions options;
    CapturingLog log;
    SessionFlags session;
    std::unique_ptr<HelperDaemon> daemon;
};

// A new VLAN's MTU is part of its creation: stored with it in the request's one
// transaction (one write of the store), no second transaction after it.
TEST_P(StoreBackendCases, CreatedVLANsCarryTheirMTUInOneTransaction) {
    startDaemon(ApplyMode::none);
    files::ensureDirectory(storeDirectory());
    testing::DirectoryWatch watch(storeDirectory());
    HelperReply reply =
        handle(request::CreateVLANs{{{"en0", 10, "Lab", {}, false, 1400}, {"en1", 20, "", {}, false, 1300}}});
    ASSERT_TRUE(reply.ok) << reply.message.value_or("");
    int writes = 0;
    watch.waitFor(
        [&](const std::string& name) {
            writes += isStoreFile(name);
            return false;
        },
        300ms);
    // The store file is one file; NetworkManager writes one keyfile per profile.
    EXPECT_EQ(writes, GetParam() == StoreKind::file ? 1 : 2);
    EXPECT_EQ(storedMTU("vlan0"), 1400);
    EXPECT_EQ(storedMTU("vlan1"), 1300);
    ASSERT_EQ(reply.actions.size(), 2u);
    EXPECT_EQ(reply.actions[0].detailsEN->at(3), (LogDetail{"MTU", "1400"}));
    if (GetParam() == StoreKind::networkManager) {
        // The profile NetworkManager activates carries the MTU: the link is made with it.
        int carried = 0;
        for (const auto& entry : std::filesystem::directory_iterator(networkManager.keyfileDirectory())) {
            const std::string profile = files::readFile(entry.path()).value_or("");
            if (contains(profile, "parent=en0")) carried += contains(profile, "mtu=1400");
        }
        EXPECT_EQ(carried, 1);
    }
}

// Whether this kernel can make an 802.1Q link (the labs' can; this host's has no module).
bool kernelMakesVLANs(const std::string& namespaceName) {
    const int made = runProgram({"/usr/sbin/ip", "-n", namespaceName, "link", "add", "link", "en0", "name",
                                 "probe5", "type", "vlan", "id", "5"});
    if (made == 0) runProgram({"/usr/sbin/ip", "-n", namespaceName, "link", "delete", "probe5"});
    return made == 0;
}

// The apply step puts the VLAN into force with its MTU. Where the kernel cannot make the
// link, the apply step fails: the store file keeps the commit (saved but not in force);
// NetworkManager, which activates under its checkpoint, rolls the whole change back.
TEST_P(StoreBackendCases, TheApplyStepMakesTheLinkWithItsMTUOrFailsAsTheBackendSays) {
    startDaemon(ApplyMode::kernel);
    HelperReply reply = handle(request::CreateVLANs{{{"en0", 10, "Lab", {}, false, 1400}}});
    if (kernelMakesVLANs(networkManager.namespaceName())) {
        ASSERT_TRUE(reply.ok) << reply.message.value_or("");
        EXPECT_EQ(readKernelMTU("vlan0"), 1400);
        EXPECT_EQ(storedMTU("vlan0"), 1400);
        return;
    }
    ASSERT_FALSE(reply.ok);
    EXPECT_FALSE(readKernelMTU("vlan0"));
    if (GetParam() == StoreKind::file) {
        EXPECT_TRUE(reply.message->starts_with("Applying the configuration failed: vlan0")) << *reply.message;
        EXPECT_EQ(storedMTU("vlan0"), 1400);
        // Saved: the new service is known, and the error event says what became of the change.
        const auto services = daemon->configuration().reader.readConfiguration().services;
        ASSERT_EQ(services.size(), 1u);
        EXPECT_TRUE(loadState(root.paths()).knownServiceIDs.contains(services[0].id));
        const auto events = Journal(root.paths(), log).readEvents();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().detailsEN->back(),
                  (LogDetail{"Result", "the changes were saved but are not in force"}));
    } else {
        EXPECT_TRUE(
            reply.message->starts_with("Saving the configuration failed: vlan0 failed to create resources"))
            << *reply.message;
        EXPECT_FALSE(storedMTU("vlan0"));
        EXPECT_TRUE(daemon->configuration().reader.readConfiguration().vlans.empty());
    }
}

// One reference through several transactions: each commit of its own it sees, and so does a
// new reference at once; another writer's commit its next lock reads, or, under uncommitted
// changes, refuses as stale.
TEST_P(StoreBackendCases, AReferenceSeesItsOwnCommitsAndAnotherWritersOnes) {
    startDaemon(ApplyMode::none);
    ServiceConfig config;
    config.mode = IPv4Mode::manual;
    config.address = IPv4Address::parse("10.0.20.5");
    config.prefix = 24;
    ASSERT_TRUE(handle(request::ConfigureUntagged{"en1", "Office", config}).ok);
    auto names = [](NetworkPreferences& preferences) {
        std::set<std::string> all;
        for (auto& service : preferences.copyAllServices())
            all.insert(service.name().value_or(""));
        return all;
    };
    auto preferences = daemon->configuration().preferences.create("test");
    ASSERT_TRUE(preferences);
    for (const char* name : {"Mine", "Mine again"}) {
        SCOPED_TRACE(name);
        preferences->lock(true);
        preferences->copyAllServices().at(0).setName(std::string(name));
        preferences->commitChanges();
        preferences->unlock();
        EXPECT_EQ(names(*preferences), std::set<std::string>{name});
        auto fresh = daemon->configuration().preferences.create("fresh");
        ASSERT_TRUE(fresh);
        EXPECT_EQ(names(*fresh), std::set<std::string>{name});
    }

    config.address = IPv4Address::parse("10.0.21.5");
    ASSERT_TRUE(handle(request::ConfigureUntagged{"en0", "Other", config}).ok);
    preferences->lock(true);
    EXPECT_EQ(names(*preferences), (std::set<std::string>{"Mine again", "Other"}));
    preferences->unlock();

    preferences->copyAllServices().at(0).setName(std::string("Uncommitted"));
    auto another = daemon->configuration().preferences.create("another");
    ASSERT_TRUE(another);
    another->lock(true);
    for (auto& service : another->copyAllServices())
        if (service.name() == "Other") {
            service.setName(std::string("Renamed by another"));
        }
    another->commitChanges();
    another->unlock();
    EXPECT_TRUE(throwsPreferencesError([&] { preferences->lock(true); }, PreferencesStatus::stale));
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreBackendCases,
                         ::testing::Values(StoreKind::file, StoreKind::networkManager), [](const auto& info) {
                             return info.param == StoreKind::file ? "File" : "NetworkManager";
                         });

} // namespace
} // namespace qen
