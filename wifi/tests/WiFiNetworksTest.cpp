#include "wifi/WiFiNetworks.h"

#include "platform/fs/Files.h"
#include "protocol/Bilingual.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qen {
namespace {

namespace fs = std::filesystem;

// Real keyfiles in a temporary directory and a stand-in for nmcli that records its calls.
// Only whether the interface is a Wi-Fi interface is made up: these machines have none.
class WiFiNetworksTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setCurrentLanguage(AppLanguage::en);
        root = fs::temp_directory_path() / ("qen-wifi-networks-" + std::to_string(::getpid()));
        fs::remove_all(root);
        directory = root / "system-connections";
        fs::create_directories(directory);
        useTool(0);
    }
    void TearDown() override { fs::remove_all(root); }

    // The stand-in exits with `status` for list changes and 0 for a reload; with status 0 it
    // answers a listing with the file "listing", and a deletion with "delete-fails" with status 4.
    void useTool(int status) {
        tool = root / "nmcli";
        std::ofstream(tool) << "#!/bin/sh\nprintf '%s|' \"$@\" >> '" << (root / "calls").string()
                            << "'\necho >> '" << (root / "calls").string()
                            << "'\n[ \"$2\" = reload ] && exit 0\n"
                            << "[ " << status << " = 0 ] && [ \"$1\" = -t ] && { cat '"
                            << (root / "listing").string() << "' 2>/dev/null; exit 0; }\n"
                            << "[ \"$2\" = delete ] && [ -f '" << (root / "delete-fails").string()
                            << "' ] && { echo 'Error: not all connections deleted.'; exit 4; }\n"
                            << "echo 'tool says'\necho ' no' >&2\nexit " << status << "\n";
        fs::permissions(tool, fs::perms::owner_all);
    }
    void serveListing(const std::string& text) { std::ofstream(root / "listing") << text; }
    std::vector<std::string> calls() {
        std::vector<std::string> lines;
        std::ifstream in(root / "calls");
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    void writeKeyfile(const std::string& name, const std::string& ssid, const std::string& extra = "") {
        files::writeAtomically(directory / name,
                               "[connection]\nid=" + ssid + "\ntype=wifi\n" + extra +
                                   "\n[wifi]\nssid=" + ssid + "\n\n[wifi-security]\nkey-mgmt=wpa-psk\n",
                               0600);
    }
    std::vector<std::string> listed() {
        std::vector<std::string> names;
        auto list = profiles.preferredNetworks("en0");
        for (const auto& profile : list.value())
            names.push_back(profile.ssid);
        return names;
    }
    Details remember(const std::string& ssid, const std::string& security,
                     std::optional<std::string> password) {
        WiFiNetworks networks(profiles, secrets, tool, [this](const std::string&) { return present; });
        return networks.remember({"en0", ssid, security, std::move(password)});
    }
    Details forget(const std::string& ssid) {
        WiFiNetworks networks(profiles, secrets, tool, [this](const std::string&) { return present; });
        return networks.forget({"en0", ssid});
    }
    std::string keyfileText(const std::string& name) {
        return files::readFile(directory / name).value_or("");
    }

    fs::path root;
    fs::path directory;
    fs::path tool;
    bool wireless = true;
    bool present = false; // the kernel has a link of the name (only looked at when it is not Wi-Fi)
    KeyfileWifiProfiles profiles{"", nullptr};
    KeyfileWifiSecrets secrets{""};

    void SetUpStores() {
        profiles = KeyfileWifiProfiles(directory, [this](const std::string&) { return wireless; });
        secrets = KeyfileWifiSecrets(directory);
    }
};

class WiFiNetworksStoreTest : public WiFiNetworksTest {
  protected:
    void SetUp() override {
        WiFiNetworksTest::SetUp();
        SetUpStores();
    }
};

TEST_F(WiFiNetworksStoreTest, RememberingPutsTheNetworkFirstAndStoresItsSecret) {
    writeKeyfile("old.nmconnection", "Old", "autoconnect-priority=2\n");
    Details details = remember("Home", "wpa2", "correct horse");
    EXPECT_EQ(details,
              (Details{{"SSID", "Home"},
                       {"Interface", "en0"},
                       {"Security", "wpa2"},
                       {"Password in NetworkManager", "saved (NetworkManager)"},
                       {"Known networks", "network added to the top of the list (NetworkManager profile)"}}));
    EXPECT_EQ(listed(), (std::vector<std::string>{"Home", "Old"}));
    EXPECT_NE(keyfileText("Home.nmconnection").find("\npsk=correct horse\n"), std::string::npos);
    EXPECT_EQ(calls(), (std::vector<std::string>{"connection|reload|"}));
}

TEST_F(WiFiNetworksStoreTest, RememberingIntoAnEmptyList) {
    Details details = remember("Café", "wpa3", std::nullopt);
    EXPECT_EQ(details.size(), 4u);
    EXPECT_EQ(details.back().value, "network added to the top of the list (NetworkManager profile)");
    EXPECT_EQ(listed(), (std::vector<std::string>{"Café"}));
    EXPECT_NE(keyfileText("Caf__.nmconnection").find("key-mgmt=sae"), std::string::npos);
}

TEST_F(WiFiNetworksStoreTest, RememberingAListedNetworkOnlyUpdatesItsSecret) {
    writeKeyfile("home.nmconnection", "Home");
    const std::string before = keyfileText("home.nmconnection");
    Details details = remember("Home", "wpa2", "new password");
    EXPECT_EQ(details[3], (LogDetail{"Password in NetworkManager", "saved (NetworkManager)"}));
    EXPECT_EQ(details[4], (LogDetail{"Known networks", "network was already in the list"}));
    EXPECT_EQ(keyfileText("home.nmconnection"), before + "psk=new password\n");
    EXPECT_EQ(listed(), (std::vector<std::string>{"Home"}));
}

TEST_F(WiFiNetworksStoreTest, AnOpenNetworkIgnoresThePassword) {
    Details details = remember("Cafe", "open", "abc");
    EXPECT_EQ(details,
              (Details{{"SSID", "Cafe"},
                       {"Interface", "en0"},
                       {"Security", "open"},
                       {"Known networks", "network added to the top of the list (NetworkManager profile)"}}));
    EXPECT_EQ(keyfileText("Cafe.nmconnection").find("abc"), std::string::npos);
    EXPECT_EQ(keyfileText("Cafe.nmconnection").find("wifi-security"), std::string::npos);
}

TEST_F(WiFiNetworksStoreTest, InvalidInputChangesNothing) {
    struct Case {
        request::RememberWiFi request;
        std::string error;
    } cases[] = {
        {{".hidden", "", "wpa2", "x"}, "Invalid Wi-Fi interface."},
        {{"en0", std::string(33, 'a'), "wpa2", "x"}, "Invalid SSID."},
        {{"en0", "Home", "wpa2", "1234567"}, "The password must be 8–63 characters."},
        {{"en0", "Home", "wpa2", ""}, "The password must be 8–63 characters."},
    };
    for (const auto& c : cases) {
        WiFiNetworks networks(profiles, secrets, tool, [this](const std::string&) { return present; });
        try {
            networks.remember(c.request);
            ADD_FAILURE() << c.error;
        } catch (const HelperError& error) {
            EXPECT_EQ(error.message(), c.error);
        }
    }
    WiFiNetworks networks(profiles, secrets, tool, [this](const std::string&) { return present; });
    EXPECT_THROW(networks.forget({"en0", "a\tb"}), HelperError);
    EXPECT_TRUE(fs::is_empty(directory));
    EXPECT_TRUE(calls().empty());
}

TEST_F(WiFiNetworksStoreTest, ForgettingRemovesTheNetworkAndItsSecret) {
    writeKeyfile("home.nmconnection", "Home");
    writeKeyfile("other.nmconnection", "Other");
    ASSERT_EQ(secrets.store("Home", "correct horse"), 0);
    Details details = forget("Home");
    EXPECT_EQ(details,
              (Details{{"SSID", "Home"}, {"Interface", "en0"}, {"Password in NetworkManager", "deleted"}}));
    EXPECT_EQ(listed(), (std::vector<std::string>{"Other"}));
}

TEST_F(WiFiNetworksStoreTest, ForgettingAnUnlistedNetwork) {
    struct Case {
        bool storedElsewhere;
        std::string password;
    } cases[] = {{false, "was not stored"}, {true, "deleted"}};
    for (const auto& c : cases) {
        // A connection of another interface keeps its place, but the network's secret goes.
        if (c.storedElsewhere) {
            writeKeyfile("en1.nmconnection", "Home", "interface-name=en1\n");
            ASSERT_EQ(secrets.store("Home", "correct horse"), 0);
        }
        Details details = forget("Home");
        EXPECT_EQ(details, (Details{{"SSID", "Home"},
                                    {"Interface", "en0"},
                                    {"Known networks", "network was not in the list"},
                                    {"Password in NetworkManager", c.password}}));
        EXPECT_FALSE(secrets.isStored("Home"));
    }
    EXPECT_TRUE(files::exists(directory / "en1.nmconnection"));
}

TEST_F(WiFiNetworksStoreTest, WithoutTheWiFiInterfaceTheToolAddsTheNetwork) {
    wireless = false;
    Details details = remember("Home", "wpa2wpa3", "correct horse");
    EXPECT_EQ(details[3], (LogDetail{"Password in NetworkManager", "OSStatus -25300"}));
    EXPECT_EQ(details[4],
              (LogDetail{"Known networks", "network added via nmcli (writing the profile failed: The "
                                           "Wi-Fi interface is not available.)"}));
    EXPECT_EQ(calls(),
              (std::vector<std::string>{
                  "connection|add|type|wifi|ifname|en0|con-name|Home|ssid|Home|wifi-sec.key-mgmt|wpa-psk|"
                  "connection.autoconnect-priority|0|",
                  "connection|reload|"}));
    for (const auto& call : calls())
        EXPECT_EQ(call.find("correct horse"), std::string::npos);
}

TEST_F(WiFiNetworksStoreTest, TheToolsSecurityFollowsTheWord) {
    wireless = false;
    remember("A", "open", "ignored!");
    remember("B", "wpa3", "password");
    auto lines = calls();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0],
              "connection|add|type|wifi|ifname|en0|con-name|A|ssid|A|connection.autoconnect-priority|0|");
    EXPECT_EQ(lines[2], "connection|add|type|wifi|ifname|en0|con-name|B|ssid|B|wifi-sec.key-mgmt|sae|"
                        "connection.autoconnect-priority|0|");
}

TEST_F(WiFiNetworksStoreTest, AFailingToolFailsTheRequest) {
    wireless = false;
    useTool(3);
    try {
        remember("Home", "wpa2", "correct horse");
        ADD_FAILURE();
    } catch (const HelperError& error) {
        EXPECT_EQ(error.message(),
                  "Saving the network failed: The Wi-Fi interface is not available. / tool says\n no\n");
    }
    writeKeyfile("home.nmconnection", "Home");
    ASSERT_EQ(secrets.store("Home", "kept secret"), 0);
    try {
        forget("Home");
        ADD_FAILURE();
    } catch (const HelperError& error) {
        EXPECT_EQ(error.message(), "Forgetting the network failed: tool says\n no\n");
    }
    // The secret stays when the network could not be forgotten.
    EXPECT_TRUE(secrets.isStored("Home"));
}

TEST_F(WiFiNetworksStoreTest, ACommitTheStoreCannotMakeFallsBackToTheTool) {
    // A directory where the new keyfile is first written makes the commit fail, even for root.
    fs::create_directories(directory / ".Home.nmconnection.new" / "x");
    Details details = remember("Home", "open", std::nullopt);
    EXPECT_EQ(details.back().value, "network added via nmcli (writing the profile failed: Is a directory)");
    EXPECT_EQ(
        calls().front(),
        "connection|add|type|wifi|ifname|en0|con-name|Home|ssid|Home|connection.autoconnect-priority|0|");
}

// The tool would add a Wi-Fi connection for an Ethernet adapter and answer success; the
// network could never be used there.
TEST_F(WiFiNetworksStoreTest, RememberingOnALinkThatIsNotWiFiFailsWithoutTheTool) {
    wireless = false;
    present = true;
    try {
        remember("Home", "wpa2", "correct horse");
        ADD_FAILURE();
    } catch (const HelperError& error) {
        EXPECT_EQ(error.message(), "Saving the network failed: Interface en0 is not Wi-Fi.");
    }
    EXPECT_TRUE(calls().empty());
    EXPECT_FALSE(secrets.isStored("Home"));
}

// The adapter is absent now; its list is on disk all the same, and the tool's network goes first.
TEST_F(WiFiNetworksStoreTest, TheToolPutsTheNetworkAboveTheFirstOne) {
    writeKeyfile("old.nmconnection", "Old", "autoconnect-priority=7\n");
    writeKeyfile("elsewhere.nmconnection", "Elsewhere", "autoconnect-priority=50\ninterface-name=en1\n");
    wireless = false;
    remember("Home", "open", std::nullopt);
    EXPECT_EQ(
        calls().front(),
        "connection|add|type|wifi|ifname|en0|con-name|Home|ssid|Home|connection.autoconnect-priority|8|");
}

// The tool deletes by name any kind of profile: only the network's Wi-Fi profiles are named
// to it, by UUID.
TEST_F(WiFiNetworksStoreTest, ForgettingWithoutTheInterfaceUsesTheTool) {
    wireless = false;
    serveListing("e1:802-3-ethernet:Home\nw1:802-11-wireless:Home\nv1:vlan:Home\n"
                 "w2:802-11-wireless:Homes\nw3:802-11-wireless:Home\n");
    Details details = forget("Home");
    EXPECT_EQ(details, (Details{{"SSID", "Home"},
                                {"Interface", "en0"},
                                {"Method", "nmcli"},
                                {"Password in NetworkManager", "was not stored"}}));
    EXPECT_EQ(calls(),
              (std::vector<std::string>{"-t|-f|UUID,TYPE,NAME|connection|show|",
                                        "connection|delete|uuid|w1|uuid|w3|", "connection|reload|"}));
}

TEST_F(WiFiNetworksStoreTest, ForgettingThroughTheToolANetworkWithoutProfiles) {
    wireless = false;
    serveListing("e1:802-3-ethernet:Home\n");
    Details details = forget("Home");
    EXPECT_EQ(details, (Details{{"SSID", "Home"},
                                {"Interface", "en0"},
                                {"Known networks", "network was not in the list"},
                                {"Method", "nmcli"},
                                {"Password in NetworkManager", "was not stored"}}));
    EXPECT_EQ(calls(),
              (std::vector<std::string>{"-t|-f|UUID,TYPE,NAME|connection|show|", "connection|reload|"}));
}

TEST_F(WiFiNetworksStoreTest, AFailedDeletionThroughTheToolFailsTheRequest) {
    wireless = false;
    serveListing("w1:802-11-wireless:Home\n");
    std::ofstream(root / "delete-fails") << "";
    try {
        forget("Home");
        ADD_FAILURE();
    } catch (const HelperError& error) {
        EXPECT_EQ(error.message(), "Forgetting the network failed: Error: not all connections deleted.\n");
    }
}

TEST_F(WiFiNetworksStoreTest, DetailsFollowTheCurrentLanguage) {
    setCurrentLanguage(AppLanguage::cs);
    Details details = remember("Home", "wpa2", "correct horse");
    setCurrentLanguage(AppLanguage::en);
    EXPECT_EQ(details, (Details{{"SSID", "Home"},
                                {"Rozhraní", "en0"},
                                {"Zabezpečení", "wpa2"},
                                {"Heslo v NetworkManageru", "uloženo (NetworkManager)"},
                                {"Známé sítě", "síť přidána na začátek seznamu (profil NetworkManageru)"}}));
}

} // namespace
} // namespace qen
