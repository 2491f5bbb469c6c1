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

    // Café first, then forget Office. The new order rewrites Office's priority; its password,
    // which no list holds, stays.
    profiles.commit("wlan0", *list, {(*list)[1], (*list)[0]});
    list = profiles.preferredNetworks("wlan0");
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].ssid, "Café");
    EXPECT_TRUE(secrets.isStored("Office"));
    written = false;
    for (const auto& [name, text] : keyfiles())
        written = written || text.find("psk=correct horse") != std::string::npos;
    EXPECT_TRUE(written) << "reordering dropped the password";
    // Removing the password removes it, though an update without any secret keeps the old ones.
    EXPECT_EQ(secrets.remove("Office"), 0);
    EXPECT_FALSE(secrets.isStored("Office"));
    for (const auto& [name, text] : keyfiles())
        EXPECT_EQ(text.find("psk=correct horse"), std::string::npos) << text;
    EXPECT_EQ(secrets.store("Office", "correct horse"), 0);
    profiles.commit("wlan0", *list, {(*list)[0]});
    list = profiles.preferredNetworks("wlan0");
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(keyfiles().size(), 1u);
    EXPECT_FALSE(secrets.isStored("Office"));
    EXPECT_EQ(secrets.remove("Office"), WifiSecrets::itemNotFound);
}

// A user's private profile named like the office network: saving the network with its
// password as root neither writes the password into it nor lists it; the helper makes a
// system-wide profile of its own, and forgetting the network leaves the private one.
TEST_F(NmWifiTest, AUsersPrivateProfileOfTheSameNetworkNeverGetsTheSecret) {
    const std::string privateUUID = "5a0f4c2e-1111-4c3e-9a53-6f3c2b8f0a01";
    client.add(
        "[connection]\nid=Office\nuuid=" + privateUUID +
        "\ntype=wifi\ninterface-name=wlan0\npermissions=user:nobody;\n\n[wifi]\nmode=infrastructure\n"
        "ssid=Office\n\n[wifi-security]\nkey-mgmt=wpa-psk\n\n[ipv4]\nmethod=auto\n\n[ipv6]\nmethod=auto\n");
    auto read = profiles.preferredNetworks("wlan0");
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->empty()) << "the private profile is not the helper's to list";

    // As remembering the network does: list it, then store its secret.
    profiles.commit("wlan0", *read, {{"Office", WifiSecurity::wpa2Personal, {}}});
    EXPECT_EQ(secrets.store("Office", "correct horse"), 0);
    std::string privateText, ownText;
    for (const auto& [name, text] : keyfiles())
        (text.find(privateUUID) != std::string::npos ? privateText : ownText) = text;
    ASSERT_FALSE(privateText.empty());
    EXPECT_EQ(privateText.find("correct horse"), std::string::npos) << privateText;
    EXPECT_NE(ownText.find("psk=correct horse"), std::string::npos) << ownText;
    EXPECT_EQ(ownText.find("permissions=user"), std::string::npos) << ownText;

    auto listed = profiles.preferredNetworks("wlan0");
    ASSERT_EQ(listed->size(), 1u);
    profiles.commit("wlan0", *listed, {});
    EXPECT_EQ(secrets.remove("Office"), WifiSecrets::itemNotFound);
    const auto left = keyfiles();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_NE(left.begin()->second.find(privateUUID), std::string::npos);
}

} // namespace
} // namespace qen
