#include "platform/wifi/WifiProfiles.h"

#include "platform/fs/Files.h"
#include "platform/wifi/WifiSecrets.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qen {
namespace {

namespace fs = std::filesystem;

TEST(PriorityOrder, NewProfilesFitBetweenTheirNeighboursOrTheListIsRenumbered) {
    using P = std::vector<std::optional<int>>;
    struct Case {
        const char* name;
        P stored;
        std::vector<int> expected;
    } cases[] = {
        {"first of an empty list", {std::nullopt}, {0}},
        {"above the stored ones", {std::nullopt, 5, 0, 0}, {6, 5, 0, 0}},
        {"stored ties stay", {3, 3, 3}, {3, 3, 3}},
        {"no room at the top", {std::nullopt, 999, 2}, {999, 998, 997}},
        {"new last below a negative", {-5, std::nullopt}, {999, 998}},
        {"removal only", {7, -2}, {7, -2}},
        {"empty", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(priorityOrder(c.stored), c.expected);
    }
}

class WifiStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("qen-wifi-store-" + std::to_string(::getpid()));
        fs::remove_all(root);
        directory = root / "system-connections";
        fs::create_directories(directory);
    }
    void TearDown() override { fs::remove_all(root); }

    void writeKeyfile(const std::string& name, const std::string& text) {
        files::writeAtomically(directory / name, text, 0600);
    }
    static std::string wifi(const std::string& ssid, const std::string& extra = "") {
        return "[connection]\nid=" + ssid + "\ntype=wifi\n" + extra + "\n[wifi]\nssid=" + ssid +
               "\n\n[wifi-security]\nkey-mgmt=wpa-psk\n";
    }
    std::vector<std::string> ssids(const std::vector<WifiProfile>& profiles) {
        std::vector<std::string> names;
        for (const auto& profile : profiles)
            names.push_back(profile.ssid);
        return names;
    }
    KeyfileWifiProfiles profiles(bool wireless = true) {
        return KeyfileWifiProfiles(directory, [wireless](const std::string&) { return wireless; });
    }

    fs::path root;
    fs::path directory;
};

TEST_F(WifiStoreTest, TheListOfAnInterfaceIsItsOwnAndUnboundWifiConnectionsByPriority) {
    writeKeyfile("a.nmconnection", wifi("Low", "autoconnect-priority=-3\n"));
    writeKeyfile("b.nmconnection", wifi("High", "autoconnect-priority=10\ninterface-name=en0\n"));
    writeKeyfile("c.nmconnection", wifi("Elsewhere", "interface-name=en1\n"));
    writeKeyfile("d.nmconnection", wifi("Zero"));
    writeKeyfile("e.nmconnection", "[connection]\nid=wired\ntype=ethernet\n");
    writeKeyfile(".hidden.nmconnection", wifi("Hidden"));
    writeKeyfile("f.nmconnection", "[connection]\ntype=wifi\n\n[wifi]\nssid=67;97;102;195;169;\n");
    fs::create_symlink(directory / "d.nmconnection", directory / "link.nmconnection");

    auto list = profiles().preferredNetworks("en0");
    ASSERT_TRUE(list);
    EXPECT_EQ(ssids(*list), (std::vector<std::string>{"High", "Zero", "Café", "Low"}));
    EXPECT_EQ((*list)[0].storedAt, directory / "b.nmconnection");
    EXPECT_EQ(profiles(false).preferredNetworks("en0"), std::nullopt);
}

TEST_F(WifiStoreTest, AMissingDirectoryHoldsNoNetworks) {
    KeyfileWifiProfiles missing(root / "absent", [](const std::string&) { return true; });
    auto list = missing.preferredNetworks("en0");
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->empty());
}

TEST_F(WifiStoreTest, CommitCreatesRootOnlyKeyfilesAboveTheOthersAndRemovesDroppedOnes) {
    writeKeyfile("old.nmconnection", wifi("Old", "autoconnect-priority=4\n"));
    writeKeyfile("gone.nmconnection", wifi("Gone"));
    auto store = profiles();
    const auto read = *store.preferredNetworks("en0");
    auto list = read;
    ASSERT_EQ(ssids(list), (std::vector<std::string>{"Old", "Gone"}));
    list.pop_back();
    list.insert(list.begin(), WifiProfile{"Café/1", WifiSecurity::wpa3Personal, {}});
    store.commit("en0", read, list);

    EXPECT_FALSE(files::exists(directory / "gone.nmconnection"));
    const fs::path created = directory / "Caf___1.nmconnection";
    struct stat info {};
    ASSERT_EQ(::stat(created.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    KeyfileLines keyfile(*files::readFile(created));
    EXPECT_EQ(keyfile.value("connection", "id"), "Café/1");
    EXPECT_EQ(keyfile.value("connection", "type"), "wifi");
    EXPECT_EQ(keyfile.value("connection", "interface-name"), "en0");
    EXPECT_EQ(keyfile.value("connection", "autoconnect-priority"), "5");
    EXPECT_EQ(keyfile.rawValue("wifi", "ssid"), "67;97;102;195;169;47;49;");
    EXPECT_EQ(keyfile.value("wifi-security", "key-mgmt"), "sae");
    EXPECT_EQ(keyfile.rawValue("wifi-security", "psk"), std::nullopt);
    EXPECT_EQ(ssids(*store.preferredNetworks("en0")), (std::vector<std::string>{"Café/1", "Old"}));
}

TEST_F(WifiStoreTest, OpenNetworksHaveNoSecuritySectionAndTransitionAdmitsWPA2) {
    auto store = profiles();
    store.commit("en0", {}, {{"Open", WifiSecurity::none, {}}, {"Mixed", WifiSecurity::wpa3Transition, {}}});
    EXPECT_FALSE(KeyfileLines(*files::readFile(directory / "Open.nmconnection")).hasSection("wifi-security"));
    EXPECT_EQ(
        KeyfileLines(*files::readFile(directory / "Mixed.nmconnection")).value("wifi-security", "key-mgmt"),
        "wpa-psk");
}

TEST_F(WifiStoreTest, NoRoomAtTheTopRenumbersTheStoredProfiles) {
    writeKeyfile("top.nmconnection", wifi("Top", "autoconnect-priority=999\n"));
    auto store = profiles();
    const auto read = *store.preferredNetworks("en0");
    auto list = read;
    list.insert(list.begin(), WifiProfile{"New", WifiSecurity::wpa2Personal, {}});
    store.commit("en0", read, list);
    EXPECT_EQ(KeyfileLines(*files::readFile(directory / "top.nmconnection"))
                  .value("connection", "autoconnect-priority"),
              "998");
    EXPECT_EQ(ssids(*store.preferredNetworks("en0")), (std::vector<std::string>{"New", "Top"}));
}

// NetworkManager may write a connection between the caller's read and its commit: the commit
// removes what the caller dropped from what it read, and nothing it never saw.
TEST_F(WifiStoreTest, ACommitLeavesAConnectionWrittenSinceTheReadAlone) {
    writeKeyfile("old.nmconnection", wifi("Old", "autoconnect-priority=4\n"));
    writeKeyfile("gone.nmconnection", wifi("Gone"));
    auto store = profiles();
    const auto read = *store.preferredNetworks("en0");
    auto list = read;
    std::erase_if(list, [](const WifiProfile& profile) { return profile.ssid == "Gone"; });
    list.insert(list.begin(), WifiProfile{"New", WifiSecurity::wpa2Personal, {}});
    writeKeyfile("meanwhile.nmconnection", wifi("Meanwhile", "autoconnect-priority=1\n"));
    store.commit("en0", read, list);

    EXPECT_FALSE(files::exists(directory / "gone.nmconnection"));
    EXPECT_TRUE(files::exists(directory / "meanwhile.nmconnection"));
    EXPECT_EQ(ssids(*store.preferredNetworks("en0")), (std::vector<std::string>{"New", "Old", "Meanwhile"}));
}

TEST_F(WifiStoreTest, ThePriorityOfANewFirstNetworkIsTheCommitsOneWithoutTheInterface) {
    auto absent = profiles(false); // the adapter is not plugged in: the list is still on disk
    EXPECT_EQ(absent.priorityOfNewFirst("en0"), 0);
    writeKeyfile("old.nmconnection", wifi("Old", "autoconnect-priority=4\n"));
    writeKeyfile("other.nmconnection", wifi("Other", "autoconnect-priority=9\ninterface-name=en1\n"));
    EXPECT_EQ(absent.priorityOfNewFirst("en0"), 5);
    writeKeyfile("top.nmconnection", wifi("Top", "autoconnect-priority=999\n"));
    EXPECT_EQ(absent.priorityOfNewFirst("en0"), 999);
}

TEST_F(WifiStoreTest, SecretsGoIntoEverySecuredConnectionOfTheSSID) {
    writeKeyfile("a.nmconnection", wifi("Home", "interface-name=en0\n"));
    writeKeyfile("b.nmconnection", wifi("Home", "interface-name=en1\n") + "psk-flags=1\n");
    writeKeyfile("c.nmconnection", "[connection]\ntype=wifi\n\n[wifi]\nssid=Home\n"); // open: no secret
    KeyfileWifiSecrets secrets(directory);

    EXPECT_FALSE(secrets.isStored("Home"));
    EXPECT_EQ(secrets.store("Home", "correct horse"), 0);
    for (const char* name : {"a.nmconnection", "b.nmconnection"}) {
        KeyfileLines keyfile(*files::readFile(directory / name));
        EXPECT_EQ(keyfile.value("wifi-security", "psk"), "correct horse") << name;
        EXPECT_EQ(keyfile.value("wifi-security", "psk-flags"), std::nullopt) << name;
    }
    EXPECT_FALSE(KeyfileLines(*files::readFile(directory / "c.nmconnection")).hasSection("wifi-security"));
    EXPECT_TRUE(secrets.isStored("Home"));

    EXPECT_EQ(secrets.remove("Home"), 0);
    EXPECT_FALSE(secrets.isStored("Home"));
    EXPECT_EQ(secrets.remove("Home"), WifiSecrets::itemNotFound);
    EXPECT_EQ(secrets.store("Nowhere", "correct horse"), WifiSecrets::itemNotFound);
}

TEST_F(WifiStoreTest, AFailedWriteReportsTheSystemsErrorNumber) {
    writeKeyfile("a.nmconnection", wifi("Home"));
    KeyfileWifiSecrets secrets(directory);
    // A directory in the way of the hidden file written beside the keyfile.
    fs::create_directory(directory / ".a.nmconnection.new");
    fs::create_directory(directory / ".a.nmconnection.new" / "x");
    EXPECT_EQ(secrets.store("Home", "correct horse"), EISDIR);
    EXPECT_EQ(KeyfileLines(*files::readFile(directory / "a.nmconnection")).rawValue("wifi-security", "psk"),
              std::nullopt);
}

TEST_F(WifiStoreTest, ALinkPlantedAtTheTemporaryNameIsNotWrittenThrough) {
    writeKeyfile("a.nmconnection", wifi("Home"));
    const fs::path victim = root / "victim";
    files::writeAtomically(victim, "untouched", 0644);
    fs::create_symlink(victim, directory / ".a.nmconnection.new");
    KeyfileWifiSecrets secrets(directory);
    EXPECT_EQ(secrets.store("Home", "correct horse"), 0);
    EXPECT_EQ(*files::readFile(victim), "untouched");
    struct stat info {};
    ASSERT_EQ(::lstat((directory / "a.nmconnection").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(KeyfileLines(*files::readFile(directory / "a.nmconnection")).rawValue("wifi-security", "psk"),
              "correct horse");
}

TEST_F(WifiStoreTest, AKeyfileDirectoryTheHelperCreatesIsForRootAlone) {
    fs::remove_all(root);
    auto store = profiles();
    store.commit("en0", {}, {WifiProfile{"Home", WifiSecurity::wpa2Personal, {}}});
    struct stat info {};
    ASSERT_EQ(::stat(directory.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(root.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u); // a parent it had to make is an ordinary directory
}

TEST(MayHoldHelperSecret, OnlySystemWideProfiles) {
    const struct {
        const char* connection;
        bool may;
    } cases[] = {
        {"[connection]\nid=a\n", true},
        {"[connection]\npermissions=\n", true},
        {"[connection]\npermissions=;\n", true},
        {"[connection]\npermissions=user:alice;\n", false},
        {"[connection]\npermissions=user:alice;user:bob;\n", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mayHoldHelperSecret(KeyfileLines(c.connection)), c.may) << c.connection;
}

// A user's private profile of the network in the keyfile directory: the helper's secret goes
// into a profile of its own, and forgetting the network leaves the private one as it was.
TEST_F(WifiStoreTest, AUsersPrivateProfileOfTheSameNetworkIsNeitherListedWrittenNorDeleted) {
    const std::string privateText = wifi("Office", "permissions=user:alice;\n");
    writeKeyfile("private.nmconnection", privateText);
    auto list = profiles();
    auto read = list.preferredNetworks("wlan0");
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->empty());
    list.commit("wlan0", *read, {{"Office", WifiSecurity::wpa2Personal, {}}});
    KeyfileWifiSecrets secrets(directory);
    EXPECT_EQ(secrets.store("Office", "correct horse"), 0);
    EXPECT_EQ(files::readFile(directory / "private.nmconnection"), privateText);
    EXPECT_TRUE(secrets.isStored("Office"));

    auto listed = list.preferredNetworks("wlan0");
    ASSERT_EQ(listed->size(), 1u);
    list.commit("wlan0", *listed, {});
    EXPECT_EQ(secrets.remove("Office"), WifiSecrets::itemNotFound);
    EXPECT_EQ(files::readFile(directory / "private.nmconnection"), privateText);
    EXPECT_EQ(std::distance(fs::directory_iterator(directory), fs::directory_iterator()), 1);
}

} // namespace
} // namespace qen
