// The store's behaviour as the reader and the writer see it, run against both
// backends: the store file, and NetworkManager (a private one per test, profiles
// written without activation). The same transactions must read back the same,
// service IDs aside. The differential test drives one random sequence through
// both and compares the snapshots.

#include "netconfig/ConfigurationReader.h"
#include "netconfig/SystemConfigWriter.h"
#include "platform/netstore/NetworkPreferencesKeys.h"
#include "platform/netstore/StoreFactory.h"
#include "protocol/Bilingual.h"
#include "testsupport/NetprefsTestSupport.h"
#include "testsupport/PrivateNetworkManager.h"

#include <gtest/gtest.h>
#include <random>

namespace qen {
namespace {

using namespace netprefs_testing;

enum class Backend { file, networkManager };

IPv4Address address(const char* text) {
    return *IPv4Address::parse(text);
}

ServiceConfig manual(const char* ip, int64_t prefix, const char* router) {
    ServiceConfig config;
    config.mode = IPv4Mode::manual;
    config.address = address(ip);
    config.prefix = prefix;
    if (router) config.router = address(router);
    return config;
}

// One store of either kind, with a reader and a writer on it.
class StoreUnderTest {
  public:
    explicit StoreUnderTest(Backend backend) {
        std::vector<KernelInterface> interfaces{ethernet("en0", "3c:22:fb:01:02:0a"),
                                                ethernet("en1", "3c:22:fb:01:02:0b")};
        auto kernel = std::make_shared<FixedKernelInterfaces>(interfaces);
        StoreOptions options;
        options.apply = false;
        options.kernel = kernel;
        if (backend == Backend::networkManager) {
            networkManager = std::make_unique<testing::PrivateNetworkManager>();
            options.busAddress = networkManager->busAddress();
        } else {
            // What a fresh system starts with: one empty current set.
            root.writeStore(R"({"CurrentSet": "/Sets/SET", "Sets": {"SET": {"UserDefinedName": "Automatic",
                               "Network": {"Global": {"IPv4": {"ServiceOrder": []}}, "Service": {}}}}})");
        }
        store = openStore(backend == Backend::networkManager ? StoreKind::networkManager : StoreKind::file,
                          root.paths(), options);
        factory = std::make_unique<NetworkPreferencesFactory>(root.paths(), kernel, store);
        reader = std::make_unique<ConfigurationReader>(*factory);
        writer = std::make_unique<SystemConfigWriter>(*factory);
    }

    ConfigurationSnapshot snapshot() const { return reader->tryReadConfiguration(); }

    std::optional<ServiceInfo> serviceOn(const std::string& bsdName) const {
        for (auto& service : snapshot().services)
            if (service.bsdName == bsdName) return service;
        return std::nullopt;
    }

    TempRoot root;
    std::unique_ptr<testing::PrivateNetworkManager> networkManager;
    std::shared_ptr<NetworkStore> store;
    std::unique_ptr<NetworkPreferencesFactory> factory;
    std::unique_ptr<ConfigurationReader> reader;
    std::unique_ptr<SystemConfigWriter> writer;
};

// The snapshot without what differs by nature between two stores: service IDs
// (new UUIDs each time) and route IDs.
Json comparable(const ConfigurationSnapshot& snapshot) {
    std::map<std::string, std::string> names;
    for (const auto& service : snapshot.services)
        names[service.id] = service.name;
    Json services = Json::array();
    for (const auto& service : snapshot.services) {
        Json entry = service;
        entry.erase("id");
        for (auto& route : entry["config"]["routes"])
            route.erase("id");
        services.push_back(entry);
    }
    std::sort(services.begin(), services.end(),
              [](const Json& left, const Json& right) { return left.dump() < right.dump(); });
    Json order = Json::array();
    for (const auto& id : snapshot.serviceOrder)
        order.push_back(names.count(id) ? names[id] : "?");
    return Json{{"services", services}, {"vlans", snapshot.vlans}, {"order", order}};
}

class StoreSuite : public ::testing::TestWithParam<Backend> {
  protected:
    void SetUp() override { setCurrentLanguage(AppLanguage::en); }
    StoreUnderTest store{GetParam()};
};

TEST_P(StoreSuite, AFreshStoreHasNoServices) {
    auto snapshot = store.snapshot();
    EXPECT_TRUE(snapshot.services.empty());
    EXPECT_TRUE(snapshot.vlans.empty());
    EXPECT_TRUE(snapshot.serviceOrder.empty());
}

TEST_P(StoreSuite, ManualServiceRoundTripsEverySetting) {
    ServiceConfig config = manual("10.0.10.5", 24, "10.0.10.1");
    config.dnsServers = {address("192.0.2.53"), address("192.0.2.54")};
    config.searchDomains = {"corp.example", "lab.example"};
    config.routes = {{"", {address("203.0.113.0"), 24}, address("10.0.10.254")},
                     {"", {address("10.99.0.0"), 16}, address("10.0.10.253")}};
    store.writer->configureUntagged("en1", "Office", config);
    auto service = store.serviceOn("en1");
    ASSERT_TRUE(service);
    EXPECT_EQ(service->config, config);
    EXPECT_EQ(service->name, "Office");
    EXPECT_TRUE(service->enabled);
    EXPECT_EQ(service->interfaceType, "Ethernet");
    EXPECT_EQ(service->rawIPv4Method, "Manual");
    EXPECT_EQ(store.snapshot().serviceOrder, std::vector<std::string>{service->id});
}

TEST_P(StoreSuite, TurningIPv4OffKeepsDNSAndTurningItOnBringsItBack) {
    ServiceConfig config = manual("10.0.10.5", 24, nullptr);
    config.dnsServers = {address("192.0.2.53")};
    config.searchDomains = {"corp.example"};
    store.writer->configureUntagged("en1", "Office", config);
    auto id = store.serviceOn("en1")->id;

    store.writer->turnServiceIPv4Off(id);
    auto off = store.serviceOn("en1");
    ASSERT_TRUE(off);
    EXPECT_EQ(off->config.mode, IPv4Mode::off);
    EXPECT_FALSE(off->config.address);
    EXPECT_EQ(off->config.dnsServers, config.dnsServers);
    EXPECT_EQ(off->config.searchDomains, config.searchDomains);

    store.writer->setServiceIPv4ToDHCP(id);
    auto dhcp = store.serviceOn("en1");
    EXPECT_EQ(dhcp->config.mode, IPv4Mode::dhcp);
    EXPECT_EQ(dhcp->rawIPv4Method, "DHCP");
    EXPECT_EQ(dhcp->config.dnsServers, config.dnsServers);
}

TEST_P(StoreSuite, VLANsAreCreatedWithTheirServiceAndDeletedWithIt) {
    VLANCreateRequest request{"en0", 10, "Lab", manual("10.0.30.2", 24, nullptr), false, 1400};
    store.writer->createVLANs({request});
    auto snapshot = store.snapshot();
    ASSERT_EQ(snapshot.vlans.size(), 1u);
    EXPECT_EQ(snapshot.vlans[0].tag, 10);
    EXPECT_EQ(snapshot.vlans[0].parentBSD, "en0");
    const std::string name = snapshot.vlans[0].bsdName;
    auto service = store.serviceOn(name);
    ASSERT_TRUE(service);
    EXPECT_EQ(service->interfaceType, "VLAN");
    EXPECT_EQ(service->config, request.config);

    store.writer->deleteVLANs({name});
    snapshot = store.snapshot();
    EXPECT_TRUE(snapshot.vlans.empty());
    EXPECT_TRUE(snapshot.services.empty());
}

TEST_P(StoreSuite, ThePrimaryServiceLeadsTheOrder) {
    store.writer->configureUntagged("en0", "First", manual("10.0.1.2", 24, nullptr));
    store.writer->configureUntagged("en1", "Second", manual("10.0.2.2", 24, nullptr));
    auto first = store.serviceOn("en0")->id;
    auto second = store.serviceOn("en1")->id;
    EXPECT_EQ(store.snapshot().serviceOrder, (std::vector<std::string>{first, second}));
    store.writer->updateService(second, manual("10.0.2.3", 24, nullptr), true);
    EXPECT_EQ(store.snapshot().serviceOrder, (std::vector<std::string>{second, first}));
}

TEST_P(StoreSuite, DeletedServicesAreGone) {
    store.writer->configureUntagged("en0", "First", manual("10.0.1.2", 24, nullptr));
    store.writer->deleteServices({store.serviceOn("en0")->id});
    EXPECT_TRUE(store.snapshot().services.empty());
}

TEST_P(StoreSuite, AFailingBodyChangesNothing) {
    store.writer->configureUntagged("en0", "First", manual("10.0.1.2", 24, nullptr));
    const auto before = store.snapshot();
    EXPECT_THROW(store.writer->transaction([](NetworkPreferences& preferences) {
        preferences.copyAllServices().at(0).setName("Changed");
        throw std::runtime_error("body failed");
    }),
                 std::runtime_error);
    EXPECT_EQ(comparable(store.snapshot()), comparable(before));
}

// The commit step fails (the store file cannot be written; NetworkManager's transaction
// cannot write its recovery record before it changes anything): the frame reports the
// save text with the system's and the store is as it was.
TEST_P(StoreSuite, AFailedCommitLeavesTheStoreAsItWas) {
    store.writer->configureUntagged("en0", "First", manual("10.0.1.2", 24, nullptr));
    const auto before = store.snapshot();
    std::string failure = "<no failure>";
    {
        NoMoreBytes full;
        try {
            store.writer->configureUntagged("en1", "Second", manual("10.0.2.2", 24, nullptr));
        } catch (const HelperError& error) {
            failure = error.message();
        }
    }
    EXPECT_EQ(failure, "Saving the configuration failed: File too large");
    EXPECT_EQ(comparable(store.snapshot()), comparable(before));
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreSuite, ::testing::Values(Backend::file, Backend::networkManager),
                         [](const auto& info) {
                             return info.param == Backend::file ? "File" : "NetworkManager";
                         });

// One random sequence of the writer's operations through both stores: every
// snapshot must agree, IDs aside.
TEST(StoreDifferentialTest, TheSameTransactionsReadBackTheSameOnBothStores) {
    setCurrentLanguage(AppLanguage::en);
    StoreUnderTest file(Backend::file);
    StoreUnderTest networkManager(Backend::networkManager);
    std::mt19937 random(19);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    auto randomConfig = [&] {
        ServiceConfig config;
        config.mode = static_cast<IPv4Mode>(pick(3));
        if (config.mode == IPv4Mode::manual) {
            config = manual(("10.0." + std::to_string(pick(200)) + ".5").c_str(), 16 + pick(15),
                            pick(2) ? nullptr : "10.0.0.1");
            if (pick(2)) config.routes = {{"", {address("203.0.113.0"), 24}, address("10.0.0.254")}};
        }
        for (int i = pick(3); i > 0; --i)
            config.dnsServers.push_back(address(("192.0.2." + std::to_string(1 + pick(200))).c_str()));
        if (pick(2)) config.searchDomains = {"d" + std::to_string(pick(9)) + ".example"};
        return config;
    };
    int succeeded = 0;
    for (int step = 0; step < 14; ++step) {
        const int operation = pick(5);
        const std::string adapter = pick(2) ? "en0" : "en1";
        const auto config = randomConfig();
        const int tag = 2 + pick(20);
        const bool primary = pick(2);
        auto apply = [&](StoreUnderTest& store) {
            try {
                auto service = store.serviceOn(adapter);
                switch (operation) {
                case 0:
                    store.writer->configureUntagged(adapter, "Untagged", config);
                    break;
                case 1:
                    if (service) store.writer->updateService(service->id, config, primary);
                    break;
                case 2:
                    store.writer->createVLANs({{adapter, tag, "Net", config, primary, 1500}});
                    break;
                case 3:
                    if (service) store.writer->turnServiceIPv4Off(service->id);
                    break;
                case 4:
                    if (auto vlans = store.snapshot().vlans; !vlans.empty())
                        store.writer->deleteVLANs({vlans.front().bsdName});
                    break;
                }
                return std::string("ok");
            } catch (const std::exception& error) {
                return std::string(error.what());
            }
        };
        const std::string onFile = apply(file);
        const std::string onNetworkManager = apply(networkManager);
        ASSERT_EQ(onFile, onNetworkManager) << "step " << step << " operation " << operation;
        if (onFile == "ok") ++succeeded;
        ASSERT_EQ(comparable(file.snapshot()), comparable(networkManager.snapshot()))
            << "step " << step << " operation " << operation;
    }
    // The sequence must have changed the stores, not only failed alike.
    EXPECT_GE(succeeded, 7);
    EXPECT_FALSE(file.snapshot().services.empty());
}

} // namespace
} // namespace qen
