// Wi-Fi networks and secrets through a private NetworkManager. This machine has no
// wireless adapter, so "wlan0 is a Wi-Fi interface" is the one thing taken on trust;
// NetworkManager keeps Wi-Fi profiles bound to an absent device all the same.

#include "platform/netstore/nm/NmWifi.h"

#include "platform/fs/Files.h"
#include "testsupport/PrivateNetworkManager.h"

#include <gtest/gtest.h>

namespace qen {
namespace {

class NmWifiTest : public ::testing::Test {
  protected:
    std::map<std::string, std::string> keyfiles() const {
        std::map<std::string, std::string> all;
        for (const auto& entry : std::filesystem::directory_iterator(networkManager.keyfileDirectory()))
            all[entry.path().filename().string()] = files::readFile(entry.path()).value_or("");
        return all;
    }

    testing::PrivateNetworkManager networkManager;
    nm::Client client{networkManager.busAddress()};
    NmWifiProfiles profiles{client, [](const std::string& name) { return name == "wlan0"; }};
    NmWifiSecrets secrets{client};
};

TEST_F(NmWifiTest, NetworksAreAddedOrderedAndForgottenThroughNetworkManager) {
    EXPECT_FALSE(profiles.preferredNetworks("en0"));
    ASSERT_TRUE(profiles.preferredNetworks("wlan0"));
    EXPECT_TRUE(profiles.preferredNetworks("wlan0")->empty());

    profiles.commit("wlan0", {},
                    {{"Office", WifiSecurity::wpa2Personal, {}}, {"Café", WifiSecurity::none, {}}});
    auto list = profiles.preferredNetworks("wlan0");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].ssid, "Office");
    EXPECT_EQ((*list)[0].security, WifiSecurity::wpa2Personal);
    EXPECT_EQ((*list)[1].ssid, "Café");
    EXPECT_EQ((*list)[1].security, WifiSecurity::none);
    auto files = keyfiles();
    ASSERT_EQ(files.size(), 2u);

    EXPECT_EQ(secrets.store("Office", "correct horse"), 0);
    EXPECT_TRUE(secrets.isStored("Office"));
    EXPECT_EQ(secrets.store("Café", "x"), WifiSecrets::itemNotFound); // an open network holds none
    bool written = false;
    for (const auto& [name, text] : keyfiles())
        written = written || text.find("psk=correct horse") != std::string::npos;
    EXPECT_TRUE(written);

    // Café first, then forget Office.
    profiles.commit("wlan0", *list, {(*list)[1], (*list)[0]});
    list = profiles.preferredNetworks("wlan0");
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].ssid, "Café");
    profiles.commit("wlan0", *list, {(*list)[0]});
    list = profiles.preferredNetworks("wlan0");
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(keyfiles().size(), 1u);
    EXPECT_FALSE(secrets.isStored("Office"));
    EXPECT_EQ(secrets.remove("Office"), WifiSecrets::itemNotFound);
}

} // namespace
} // namespace qen
