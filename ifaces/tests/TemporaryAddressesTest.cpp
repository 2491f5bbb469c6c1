#include "ifaces/TemporaryAddresses.h"

#include "platform/base/SystemError.h"
#include "protocol/Bilingual.h"
#include "protocol/Json.h"
#include "testsupport/NetworkLab.h"

#include <gtest/gtest.h>
#include <memory>

namespace qen {
namespace {

struct KernelAddress {
    int64_t prefix = 0;
    std::optional<std::string> broadcast;
};

// What the kernel holds for `address` on `bsdName`, as `ip -j address` reports it.
std::optional<KernelAddress> kernelAddress(const std::string& bsdName, const std::string& address) {
    auto links =
        Json::parse(testing::toolOutput(testing::ipTool, {"-j", "-4", "address", "show", "dev", bsdName}));
    for (const auto& link : links) {
        for (const auto& entry : link.value("addr_info", Json::array())) {
            if (entry.value("local", "") != address) continue;
            KernelAddress found{entry.value("prefixlen", int64_t{-1}), std::nullopt};
            if (entry.contains("broadcast")) found.broadcast = entry["broadcast"].get<std::string>();
            return found;
        }
    }
    return std::nullopt;
}

class TemporaryAddresses : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::connect(ns, "en5", ns, "vlan12");
        // Links that are neither Ethernet nor VLAN, for the requests to refuse.
        ns.run({"link", "add", "bridge0", "type", "bridge"});
        ns.run({"tuntap", "add", "dev", "utun3", "mode", "tun"});
        entered = std::make_unique<testing::EnteredNamespace>(ns);
    }
    void TearDown() override {
        setCurrentLanguage(AppLanguage::en);
        entered.reset();
    }

    IPv4Address parsed(const std::string& text) { return *IPv4Address::parse(text); }

    testing::NetworkNamespace ns{"diag-ifaces"};
    std::unique_ptr<testing::EnteredNamespace> entered;
    KernelLinkTypes links;
};

TEST_F(TemporaryAddresses, AliasCarriesMaskAndBroadcastUpToPrefix30) {
    struct Case {
        std::string address;
        int64_t prefix;
        std::optional<std::string> broadcast;
    } cases[] = {
        {"192.168.1.10", 24, "192.168.1.255"}, {"10.203.0.5", 30, "10.203.0.7"},
        {"10.204.0.1", 8, "10.255.255.255"},   {"10.205.0.9", 32, std::nullopt},
        {"10.206.0.9", 31, std::nullopt}, // the kernel call itself allows 31
    };
    for (const auto& c : cases) {
        addInterfaceAlias("en5", parsed(c.address), c.prefix);
        auto found = kernelAddress("en5", c.address);
        ASSERT_TRUE(found) << c.address;
        EXPECT_EQ(found->prefix, c.prefix) << c.address;
        EXPECT_EQ(found->broadcast, c.broadcast) << c.address;
        EXPECT_EQ(interfacesWithAddress(parsed(c.address)), std::vector<std::string>{"en5"});
        removeInterfaceAlias("en5", parsed(c.address));
        EXPECT_FALSE(kernelAddress("en5", c.address)) << c.address;
    }
}

TEST_F(TemporaryAddresses, KernelOperationsReportPosixErrors) {
    auto codeOf = [](auto&& call) {
        try {
            call();
        } catch (const SystemError& error) {
            return error.code();
        }
        return 0;
    };
    addInterfaceAlias("en5", parsed("10.207.0.1"), 24);
    EXPECT_EQ(codeOf([&] { addInterfaceAlias("en5", parsed("10.207.0.1"), 24); }), EEXIST);
    EXPECT_EQ(codeOf([&] { addInterfaceAlias("en9", parsed("10.207.0.2"), 24); }), ENODEV);
    EXPECT_EQ(codeOf([&] { addInterfaceAlias("-e", parsed("10.207.0.2"), 24); }), EINVAL);
    EXPECT_EQ(codeOf([&] { addInterfaceAlias("en5", parsed("10.207.0.2"), 7); }), EINVAL);
    EXPECT_EQ(codeOf([&] { addInterfaceAlias("en5", parsed("10.207.0.2"), 33); }), EINVAL);
    EXPECT_EQ(codeOf([&] { removeInterfaceAlias("en5", parsed("10.207.0.2")); }), EADDRNOTAVAIL);
    EXPECT_EQ(codeOf([&] { removeInterfaceAlias("a/b", parsed("10.207.0.1")); }), EINVAL);
    EXPECT_EQ(interfacesWithAddress(parsed("10.207.0.1")), std::vector<std::string>{"en5"});
}

TEST_F(TemporaryAddresses, AddRequestRecordsTheEvent) {
    auto event = addTempAddress(links, "en5", "10.208.0.10", 24);
    EXPECT_FALSE(event.isError);
    EXPECT_EQ(event.message, "Dočasná IP 10.208.0.10/24 přidána na en5");
    EXPECT_EQ(event.messageEN, "Temporary IP 10.208.0.10/24 added to en5");
    EXPECT_EQ(event.details,
              (Details{
                  {"Rozhraní", "en5"},
                  {"IP", "10.208.0.10/24"},
                  {"Význam", "adresa navíc k současným – konfigurace služby (DHCP, Wi-Fi, VLAN) se "
                             "nemění, brána se nenastavuje; zmizí po odebrání, odpojení karty nebo "
                             "restartu"},
              }));
    EXPECT_EQ(event.detailsEN,
              (Details{
                  {"Interface", "en5"},
                  {"IP", "10.208.0.10/24"},
                  {"Meaning", "an extra address next to the current ones – the service "
                              "configuration (DHCP, Wi-Fi, VLAN) is unchanged, no gateway is set; "
                              "it disappears when removed, when the card is disconnected or on "
                              "restart"},
              }));
    EXPECT_EQ(interfacesWithAddress(parsed("10.208.0.10")), std::vector<std::string>{"en5"});
}

TEST_F(TemporaryAddresses, AddRequestAcceptsPrefixes8To30And32) {
    for (int64_t prefix : {8, 30, 32}) {
        std::string address = "10.209.0." + std::to_string(prefix);
        addTempAddress(links, "vlan12", address, prefix);
        EXPECT_EQ(interfacesWithAddress(parsed(address)), std::vector<std::string>{"vlan12"}) << prefix;
    }
}

TEST_F(TemporaryAddresses, InvalidRequestsTouchNothing) {
    struct Case {
        const char* name;
        std::string bsdName;
        std::string address;
        int64_t prefix;
    } cases[] = {
        {"prefix 31", "en5", "10.210.0.1", 31},     {"prefix 7", "en5", "10.210.0.1", 7},
        {"prefix 33", "en5", "10.210.0.1", 33},     {"negative prefix", "en5", "10.210.0.1", -24},
        {"bridge", "bridge0", "10.210.0.1", 24},    {"tunnel", "utun3", "10.210.0.1", 24},
        {"loopback", "lo", "10.210.0.1", 24},       {"16 bytes", "enx00e04c6800011", "10.210.0.1", 24},
        {"option", "-e", "10.210.0.1", 24},         {"slash", "a/b", "10.210.0.1", 24},
        {"space", "a b", "10.210.0.1", 24},         {"leading dot", ".hidden", "10.210.0.1", 24},
        {"bad address", "en5", "10.210.0.256", 24}, {"leading zero", "en5", "10.210.0.01", 24},
        {"empty address", "en5", "", 24},
    };
    for (AppLanguage language : {AppLanguage::en, AppLanguage::cs}) {
        setCurrentLanguage(language);
        std::string expected =
            language == AppLanguage::en ? "Invalid interface or address." : "Neplatné rozhraní nebo adresa.";
        for (const auto& c : cases) {
            try {
                addTempAddress(links, c.bsdName, c.address, c.prefix);
                ADD_FAILURE() << c.name << ": added";
            } catch (const HelperError& error) {
                EXPECT_EQ(error.message(), expected) << c.name;
            }
        }
        for (const auto& c : cases) {
            if (c.prefix != 24) continue; // removal takes no prefix
            EXPECT_THROW(removeTempAddress(links, c.bsdName, c.address), HelperError) << c.name;
        }
    }
    EXPECT_TRUE(interfacesWithAddress(parsed("10.210.0.1")).empty());
}

TEST_F(TemporaryAddresses, AddressInUseNamesEveryHolder) {
    addInterfaceAlias("en5", parsed("10.211.0.1"), 24);
    struct Case {
        std::string bsdName;
        AppLanguage language;
        std::string message;
    } cases[] = {
        {"en5", AppLanguage::en, "Address 10.211.0.1 is already used by en5."},
        {"vlan12", AppLanguage::cs, "Adresu 10.211.0.1 už má rozhraní en5."},
    };
    for (const auto& c : cases) {
        setCurrentLanguage(c.language);
        try {
            addTempAddress(links, c.bsdName, "10.211.0.1", 24);
            ADD_FAILURE() << c.bsdName;
        } catch (const HelperError& error) {
            EXPECT_EQ(error.message(), c.message);
        }
    }
    // Two holders, named in the kernel's order (the veth peer vlan12 was created first).
    addInterfaceAlias("vlan12", parsed("10.211.0.1"), 32);
    setCurrentLanguage(AppLanguage::en);
    try {
        addTempAddress(links, "en5", "10.211.0.1", 24);
        ADD_FAILURE();
    } catch (const HelperError& error) {
        EXPECT_EQ(error.message(), "Address 10.211.0.1 is already used by vlan12, en5.");
    }
}

TEST_F(TemporaryAddresses, RemoveRequest) {
    addTempAddress(links, "en5", "10.212.0.7", 24);
    auto event = removeTempAddress(links, "en5", "10.212.0.7");
    EXPECT_FALSE(event.isError);
    EXPECT_EQ(event.message, "Dočasná IP 10.212.0.7 odebrána z en5");
    EXPECT_EQ(event.messageEN, "Temporary IP 10.212.0.7 removed from en5");
    EXPECT_EQ(event.details, (Details{{"Rozhraní", "en5"}, {"IP", "10.212.0.7"}}));
    EXPECT_EQ(event.detailsEN, (Details{{"Interface", "en5"}, {"IP", "10.212.0.7"}}));
    EXPECT_TRUE(interfacesWithAddress(parsed("10.212.0.7")).empty());
}

TEST_F(TemporaryAddresses, RemovingAnAddressTheInterfaceDoesNotCarryChangesNothing) {
    addInterfaceAlias("vlan12", parsed("10.213.0.7"), 24);
    auto event = removeTempAddress(links, "en5", "10.213.0.7"); // another interface has it
    EXPECT_FALSE(event.isError);
    EXPECT_EQ(event.message, "Dočasná IP 10.213.0.7 na en5 nebyla, nic nebylo odebráno");
    EXPECT_EQ(event.messageEN, "Temporary IP 10.213.0.7 was not on en5, nothing removed");
    EXPECT_EQ(interfacesWithAddress(parsed("10.213.0.7")), std::vector<std::string>{"vlan12"});
    // Not present anywhere, on an interface that does not exist: still nothing to do.
    EXPECT_NO_THROW(removeTempAddress(links, "en99", "10.213.0.8"));
}

TEST_F(TemporaryAddresses, KernelRefusalReachesTheCallerAsPosixError) {
    try {
        addTempAddress(links, "en99", "10.214.0.1", 24);
        FAIL();
    } catch (const HelperError&) {
        FAIL() << "a bilingual message instead of the system error";
    } catch (const SystemError& error) {
        EXPECT_EQ(error.code(), ENODEV);
        EXPECT_STREQ(error.what(), "No such device");
    }
}

} // namespace
} // namespace qen
