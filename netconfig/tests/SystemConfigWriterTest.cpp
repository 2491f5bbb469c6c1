#include "netconfig/SystemConfigWriter.h"

#include "netconfig/ConfigurationReader.h"
#include "protocol/Bilingual.h"
#include "testsupport/NetprefsTestSupport.h"
#include "testsupport/PreferencesErrorAssertion.h"

#include <gtest/gtest.h>
#include <thread>

namespace qen {
namespace {

using namespace netprefs_testing;

IPv4Address ip(const char* text) {
    return *IPv4Address::parse(text);
}

class SystemConfigWriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setCurrentLanguage(AppLanguage::en);
        // One current set with a manual Ethernet service on en2 carrying DNS and a route,
        // and a VLAN on en2 with a service of its own.
        root.writeStore(Json::parse(R"({
          "CurrentSet": "/Sets/SET",
          "Sets": {"SET": {"UserDefinedName": "Automatic", "Network": {
            "Global": {"IPv4": {"ServiceOrder": ["ETH", "VLAN"]}},
            "Service": {"ETH": {"__LINK__": "/NetworkServices/ETH"}, "VLAN": {"__LINK__": "/NetworkServices/VLAN"}}}}},
          "NetworkServices": {
            "ETH": {"UserDefinedName": "Office",
                    "Interface": {"DeviceName": "en2", "Hardware": "Ethernet", "Type": "Ethernet"},
                    "IPv4": {"ConfigMethod": "Manual", "Addresses": ["10.0.0.5"], "SubnetMasks": ["255.255.255.0"],
                             "AdditionalRoutes": [{"DestinationAddress": "10.9.0.0", "SubnetMask": "255.255.0.0",
                                                   "GatewayAddress": "10.0.0.1"}]},
                    "DNS": {"ServerAddresses": ["1.1.1.1"], "SearchDomains": ["example.com"]}},
            "VLAN": {"UserDefinedName": "VLAN 10 [en2]",
                     "Interface": {"DeviceName": "vlan0", "Hardware": "VLAN", "Type": "Ethernet"}},
            "BARE": {}},
          "VirtualNetworkInterfaces": {"VLAN": {"vlan0": {"Device": "en2", "Tag": 10}}}
        })")
                            .dump(2));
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

    Json stored() { return Json::parse(root.readStore()); }

    TempRoot root;
    std::shared_ptr<RecordingApplier> applier = std::make_shared<RecordingApplier>();
    NetworkPreferencesFactory factory =
        makeFactory(root, {ethernet("en2", "3C:22:FB:01:02:02"), wifi("en0", "3c:22:fb:01:02:0a")}, applier);
    SystemConfigWriter writer{factory};
    std::string original;
};

TEST_F(SystemConfigWriterTest, TransactionCommitsAndAppliesTheBody) {
    writer.transaction([&](NetworkPreferences& preferences) {
        EXPECT_EQ(preferences.clientName(), "QENHelper");
        EXPECT_TRUE(preferences.isLocked());
        preferences.copyService("ETH")->setName("Renamed");
    });
    EXPECT_EQ(stored()["NetworkServices"]["ETH"]["UserDefinedName"], "Renamed");
    ASSERT_EQ(applier->plans.size(), 1u);
    // The lock is released: another reference takes it without waiting.
    factory.create("other")->lock(false);
}

TEST_F(SystemConfigWriterTest, FailureInTheMiddleLeavesTheStoreByteIdentical) {
    std::string failure = failureOf([&] {
        writer.transaction([&](NetworkPreferences& preferences) {
            auto en2 = preferences.copyAvailableVLANPhysicalInterfaces().at(0);
            for (int tag : {20, 21, 22}) {
                if (tag == 22) throwHelperError("Třetí selhala.", "The third failed.");
                auto vlan = preferences.createVLAN(en2, tag);
                auto service = preferences.createService(vlan.asInterface());
                preferences.copyCurrentSet()->addService(service);
                writer.recordAction([] { return std::string("created"); }, {});
            }
            preferences.copyService("ETH")->remove();
        });
    });
    EXPECT_EQ(failure, "The third failed."); // the body's own error, unchanged
    EXPECT_EQ(root.readStore(), original);
    EXPECT_TRUE(applier->plans.empty());
    EXPECT_EQ(writer.actions().size(), 2u); // kept, but the dispatcher discards them
    factory.create("other")->lock(false);

    // The next transaction starts from empty lists.
    writer.turnServiceIPv4Off("ETH");
    EXPECT_TRUE(writer.actions().empty());
}

// A model error thrown by the body is the body's own: it leaves the frame unchanged, never
// dressed as a failed commit, and nothing of the body is saved.
TEST_F(SystemConfigWriterTest, ModelErrorOfTheBodyIsNotAFailedStep) {
    EXPECT_TRUE(throwsPreferencesError(
        [&] {
            writer.transaction([](NetworkPreferences& preferences) {
                auto service = preferences.copyService("ETH");
                service->setName("Never saved");
                service->addProtocolType("IPv4"); // there already
            });
        },
        PreferencesStatus::keyExists, "Key already exists"));
    EXPECT_EQ(root.readStore(), original);
    EXPECT_TRUE(applier->plans.empty());
    factory.create("other")->lock(false); // released
}

TEST_F(SystemConfigWriterTest, ErrorsOfTheFrameCarryTheStoreText) {
    auto body = [](NetworkPreferences& preferences) { preferences.copyService("ETH")->setName("Renamed"); };

    applier->failure = "vlan0: Operation not supported";
    EXPECT_EQ(failureOf([&] { writer.transaction(body); }),
              "Applying the configuration failed: vlan0: Operation not supported");
    EXPECT_EQ(stored()["NetworkServices"]["ETH"]["UserDefinedName"], "Renamed"); // saved, not in force
    applier->failure.clear();

    setCurrentLanguage(AppLanguage::cs);
    std::string saved = root.readStore();
    EXPECT_EQ(failureOf([&] {
                  writer.transaction([&](NetworkPreferences& preferences) {
                      preferences.copyService("ETH")->setName("Never saved");
                      std::filesystem::remove(root.store());
                      std::filesystem::create_directories(root.store() / "occupied");
                  });
              }),
              "Uložení konfigurace selhalo: Is a directory");
    std::filesystem::remove_all(root.store());
    root.writeStore(saved);

    std::filesystem::remove(root.lockFile());
    std::filesystem::create_directories(root.lockFile());
    EXPECT_EQ(failureOf([&] { writer.transaction(body); }),
              "Nelze zamknout síťovou konfiguraci: Is a directory");
    std::filesystem::remove(root.lockFile());

    root.writeStore("[]");
    setCurrentLanguage(AppLanguage::en);
    EXPECT_EQ(
        failureOf([&] { writer.transaction(body); }),
        "Cannot open the network configuration: The network configuration store does not hold a dictionary");
    EXPECT_EQ(root.readStore(), "[]");
}

TEST_F(SystemConfigWriterTest, TransactionWaitsForTheLockHolder) {
    auto holder = factory.create("holder");
    holder->lock(true);
    holder->copyService("ETH")->setName("From the holder");
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        holder->commitChanges();
        holder->unlock();
    });
    std::optional<std::string> seen;
    writer.transaction(
        [&](NetworkPreferences& preferences) { seen = preferences.copyService("ETH")->name(); });
    release.join();
    EXPECT_EQ(seen, "From the holder"); // it waited, then read what the holder committed
}

TEST_F(SystemConfigWriterTest, TurningIPv4OffKeepsDNSAndDropsRoutes) {
    writer.turnServiceIPv4Off("ETH");
    Json service = stored()["NetworkServices"]["ETH"];
    EXPECT_EQ(service["IPv4"], Json::object());
    EXPECT_EQ(service["DNS"],
              Json::parse(R"({"ServerAddresses": ["1.1.1.1"], "SearchDomains": ["example.com"]})"));
    auto info = ConfigurationReader::readService(*factory.create("check")->copyService("ETH"));
    EXPECT_EQ(info->config.mode, IPv4Mode::off);
    EXPECT_TRUE(info->config.routes.empty());
    EXPECT_EQ(info->config.dnsServers, std::vector<IPv4Address>{ip("1.1.1.1")});

    writer.setServiceIPv4ToDHCP("ETH");
    EXPECT_EQ(stored()["NetworkServices"]["ETH"]["IPv4"], Json::parse(R"({"ConfigMethod": "DHCP"})"));
}

TEST_F(SystemConfigWriterTest, GuardOperationsOnAMissingServiceChangeNothing) {
    writer.turnServiceIPv4Off("0F1D3C7A-3D59-4C7E-9B8A-1E2F3A4B5C6D");
    writer.setServiceIPv4ToDHCP("0F1D3C7A-3D59-4C7E-9B8A-1E2F3A4B5C6D");
    EXPECT_EQ(root.readStore(), original);
    EXPECT_EQ(applier->plans.size(), 2u); // committed (nothing) and applied all the same
}

TEST_F(SystemConfigWriterTest, GuardOperationsEnableADisabledIPv4AndAddAMissingOne) {
    auto preferences = factory.create("setup");
    preferences->copyService("ETH")->copyProtocol("IPv4")->setEnabled(false);
    preferences->commitChanges();
    writer.setServiceIPv4ToDHCP("ETH");
    EXPECT_EQ(stored()["NetworkServices"]["ETH"]["IPv4"], Json::parse(R"({"ConfigMethod": "DHCP"})"));

    writer.turnServiceIPv4Off("VLAN"); // a service without protocols gets an empty, enabled IPv4
    EXPECT_EQ(stored()["NetworkServices"]["VLAN"]["IPv4"], Json::object());
    EXPECT_FALSE(stored()["NetworkServices"]["VLAN"].contains("DNS"));
}

TEST_F(SystemConfigWriterTest, ApplyConfigWritesTheOriginalKeys) {
    ServiceConfig manual{IPv4Mode::manual, ip("10.0.0.5"), 24, ip("10.0.0.1"), {}, {}, {}};
    ServiceConfig withoutRouter{IPv4Mode::manual, ip("10.0.0.5"), 24, std::nullopt, {}, {}, {}};
    ServiceConfig withRoutes = manual;
    withRoutes.routes = {{"A", {ip("10.1.2.3"), 16}, ip("10.0.0.254")},
                         {"B", {ip("0.0.0.0"), 0}, ip("10.0.0.253")}};
    withRoutes.dnsServers = {ip("8.8.8.8"), ip("1.1.1.1")};
    withRoutes.searchDomains = {"example.com", "lab.example.com."};
    ServiceConfig dhcpWithRoute{IPv4Mode::dhcp,   std::nullopt, std::nullopt, std::nullopt, {}, {},
                                withRoutes.routes};
    ServiceConfig offWithRoute = dhcpWithRoute;
    offWithRoute.mode = IPv4Mode::off;
    struct Case {
        const char* name;
        ServiceConfig config;
        Json ipv4;
        Json dns;
    } cases[] = {
        {"manual with router", manual,
         Json::parse(
             R"({"ConfigMethod": "Manual", "Addresses": ["10.0.0.5"], "SubnetMasks": ["255.255.255.0"],
                         "Router": "10.0.0.1"})"),
         Json::object()},
        {"manual without router", withoutRouter,
         Json::parse(
             R"({"ConfigMethod": "Manual", "Addresses": ["10.0.0.5"], "SubnetMasks": ["255.255.255.0"]})"),
         Json::object()},
        {"routes and DNS", withRoutes,
         Json::parse(
             R"({"ConfigMethod": "Manual", "Addresses": ["10.0.0.5"], "SubnetMasks": ["255.255.255.0"],
                         "Router": "10.0.0.1", "AdditionalRoutes": [
                           {"DestinationAddress": "10.1.2.3", "SubnetMask": "255.255.0.0", "GatewayAddress": "10.0.0.254"},
                           {"DestinationAddress": "0.0.0.0", "SubnetMask": "0.0.0.0", "GatewayAddress": "10.0.0.253"}]})"),
         Json::parse(
             R"({"ServerAddresses": ["8.8.8.8", "1.1.1.1"], "SearchDomains": ["example.com", "lab.example.com."]})")},
        {"DHCP with a route", dhcpWithRoute, Json::parse(R"({"ConfigMethod": "DHCP", "AdditionalRoutes": [
                           {"DestinationAddress": "10.1.2.3", "SubnetMask": "255.255.0.0", "GatewayAddress": "10.0.0.254"},
                           {"DestinationAddress": "0.0.0.0", "SubnetMask": "0.0.0.0", "GatewayAddress": "10.0.0.253"}]})"),
         Json::object()},
        {"off stores no routes", offWithRoute, Json::object(), Json::object()},
    };
    for (const auto& c : cases) {
        writer.transaction([&](NetworkPreferences& preferences) {
            writer.applyConfig(c.config, *preferences.copyService("ETH"), false);
        });
        Json service = stored()["NetworkServices"]["ETH"];
        EXPECT_EQ(service["IPv4"], c.ipv4) << c.name;
        EXPECT_EQ(service["DNS"], c.dns) << c.name;
    }
}

TEST_F(SystemConfigWriterTest, WrittenConfigurationReadsBackEqual) {
    ServiceConfig config{IPv4Mode::manual,
                         ip("192.168.5.20"),
                         23,
                         ip("192.168.4.1"),
                         {ip("9.9.9.9")},
                         {"corp.example"},
                         {{"A", {ip("172.16.0.0"), 12}, ip("192.168.4.254")}}};
    writer.transaction([&](NetworkPreferences& preferences) {
        writer.applyConfig(config, *preferences.copyService("VLAN"), false);
    });
    auto info = ConfigurationReader::readService(*factory.create("check")->copyService("VLAN"));
    EXPECT_EQ(info->config, config);
    EXPECT_EQ(info->rawIPv4Method, "Manual");
}

TEST_F(SystemConfigWriterTest, ManualWithoutMaskIsRefusedAndNothingIsSaved) {
    ServiceConfig config{IPv4Mode::manual, ip("10.0.0.5"), std::nullopt, std::nullopt, {}, {}, {}};
    setCurrentLanguage(AppLanguage::cs);
    EXPECT_EQ(failureOf([&] {
                  writer.transaction([&](NetworkPreferences& preferences) {
                      writer.applyConfig(config, *preferences.copyService("ETH"), false);
                  });
              }),
              "Chybí IP adresa nebo maska.");
    EXPECT_EQ(root.readStore(), original);
}

TEST_F(SystemConfigWriterTest, MoveInServiceOrder) {
    auto preferences = factory.create("test");
    auto set = *preferences->copyCurrentSet();
    auto eth = *preferences->copyService("ETH");
    set.setServiceOrder({"VLAN", "ETH", "X", "ETH"});
    SystemConfigWriter::moveInServiceOrder(eth, true);
    EXPECT_EQ(set.serviceOrder(), (std::vector<std::string>{"ETH", "VLAN", "X"}));
    SystemConfigWriter::moveInServiceOrder(eth, false);
    EXPECT_EQ(set.serviceOrder(), (std::vector<std::string>{"VLAN", "X", "ETH"}));
}

TEST_F(SystemConfigWriterTest, UniqueServiceName) {
    auto preferences = factory.create("test");
    auto en2 = preferences->copyAllInterfaces().at(0);
    preferences->createService(en2).setName("VLAN 10 [en0]");
    preferences->createService(en2).setName("VLAN 10 [en0] 2");
    preferences->createService(en2); // no name
    EXPECT_EQ(SystemConfigWriter::uniqueServiceName(*preferences, "VLAN 10 [en0]"), "VLAN 10 [en0] 3");
    EXPECT_EQ(SystemConfigWriter::uniqueServiceName(*preferences, "VLAN 10 [en0] 2"), "VLAN 10 [en0] 2 2");
    EXPECT_EQ(SystemConfigWriter::uniqueServiceName(*preferences, "VLAN 11 [en0]"), "VLAN 11 [en0]");
    EXPECT_EQ(SystemConfigWriter::uniqueServiceName(*preferences, "office"), "office"); // compared exactly
}

TEST_F(SystemConfigWriterTest, ServiceDetails) {
    auto preferences = factory.create("test");
    EXPECT_EQ(SystemConfigWriter::serviceDetails(*preferences->copyService("ETH")),
              (Details{{"Service", "Office"},
                       {"Service ID", "ETH"},
                       {"Interface", "en2"},
                       {"MAC", "3c:22:fb:01:02:02"},
                       {"Interface type", "Ethernet"}}));
    setCurrentLanguage(AppLanguage::cs);
    EXPECT_EQ(SystemConfigWriter::serviceDetails(*preferences->copyService("VLAN")),
              (Details{{"Služba", "VLAN 10 [en2]"},
                       {"ID služby", "VLAN"},
                       {"Rozhraní", "vlan0"},
                       {"Typ rozhraní", "VLAN"},
                       {"Nadřazený adaptér", "en2"}}));
    EXPECT_EQ(SystemConfigWriter::serviceDetails(*preferences->copyService("BARE")),
              (Details{{"Služba", "—"}, {"ID služby", "BARE"}}));
}

TEST_F(SystemConfigWriterTest, FindingAndClassifyingServices) {
    auto preferences = factory.create("test");
    EXPECT_EQ(SystemConfigWriter::findServiceByBSDName(*preferences, "vlan0")->serviceID(), "VLAN");
    EXPECT_FALSE(SystemConfigWriter::findServiceByBSDName(*preferences, "en0"));
    auto wifiService = preferences->createService(preferences->copyAllInterfaces().at(1));
    EXPECT_FALSE(SystemConfigWriter::findServiceByBSDName(*preferences, "en0")); // not in the current set
    EXPECT_TRUE(SystemConfigWriter::isManagedService(wifiService));
    EXPECT_TRUE(SystemConfigWriter::isManagedService(*preferences->copyService("VLAN")));
    EXPECT_TRUE(SystemConfigWriter::isEthernetOrVLAN("Ethernet"));
    EXPECT_TRUE(SystemConfigWriter::isEthernetOrVLAN("VLAN"));
    EXPECT_FALSE(SystemConfigWriter::isEthernetOrVLAN("IEEE80211"));
    EXPECT_FALSE(SystemConfigWriter::isEthernetOrVLAN("Bridge"));
    EXPECT_FALSE(SystemConfigWriter::isEthernetOrVLAN(std::nullopt));
}

TEST_F(SystemConfigWriterTest, RecordActionBuildsBothLanguagesAndStoresTheDetailsOnce) {
    writer.transaction([&](NetworkPreferences&) {
        writer.recordAction([] { return localized("Vytvořena", "Created"); }, {{"Label", "value"}});
        writer.recordAction([] { return localized("Bez detailů", "No details"); }, {});
    });
    ASSERT_EQ(writer.actions().size(), 2u);
    const auto& event = writer.actions()[0];
    EXPECT_EQ(event.message, "Vytvořena");
    EXPECT_EQ(event.messageEN, "Created");
    EXPECT_FALSE(event.isError);
    EXPECT_FALSE(event.test);
    EXPECT_EQ(event.details, (Details{{"Label", "value"}}));
    EXPECT_EQ(event.detailsEN, event.details);
    EXPECT_FALSE(writer.actions()[1].details);
    EXPECT_FALSE(writer.actions()[1].detailsEN);
}

} // namespace
} // namespace qen
