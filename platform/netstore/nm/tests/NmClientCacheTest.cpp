// The profiles as libnm's cache holds them (nm::Client::cachedProfiles), against what
// NetworkManager answers for each one, on a private NetworkManager.

#include "platform/netstore/nm/NmClient.h"
#include "testsupport/PrivateNetworkManager.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <thread>

namespace qen {
namespace {

using namespace std::chrono_literals;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::map<std::string, nm::Profile> byUUID(std::vector<nm::Profile> profiles) {
    std::map<std::string, nm::Profile> all;
    for (auto& profile : profiles)
        all[profile.uuid] = std::move(profile);
    return all;
}

std::string uuidOf(const testing::PrivateNetworkManager& networkManager, const std::string& name) {
    std::string uuid = networkManager.nmcli({"-g", "connection.uuid", "connection", "show", name});
    if (!uuid.empty() && uuid.back() == '\n') uuid.pop_back();
    return uuid;
}

std::string seedUUID(int i) {
    char uuid[40];
    std::snprintf(uuid, sizeof uuid, "5eed0000-0000-4000-8000-%012d", i);
    return uuid;
}

// An inactive Ethernet profile, the `i`th of many, with an address of `network` (10.n/16).
std::string seedProfile(int i, int network) {
    return "[connection]\nid=seed" + std::to_string(i) + "\nuuid=" + seedUUID(i) +
           "\ntype=ethernet\nautoconnect=false\ninterface-name=en0\n\n[ipv4]\nmethod=manual\naddress1=10." +
           std::to_string(network) + "." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) +
           "/16\n";
}

// Profiles as keyfiles, for a NetworkManager that is not running yet.
void seed(const testing::PrivateNetworkManager& networkManager, int count) {
    for (int i = 0; i < count; ++i) {
        const auto path = networkManager.keyfileDirectory() / ("seed" + std::to_string(i) + ".nmconnection");
        std::ofstream(path) << seedProfile(i, 1);
        std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                               std::filesystem::perms::owner_write);
    }
}

class NmClientCacheTest : public ::testing::Test {
  protected:
    testing::PrivateNetworkManager networkManager;
};

// Each kind of profile the store meets: from the cache, its settings are NetworkManager's
// own with the secrets left out, and so are its flags and file.
TEST_F(NmClientCacheTest, TheCacheHoldsEachProfileAsNetworkManagerDoesWithoutItsSecrets) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"type", "ethernet", "ifname", "en0", "con-name", "Plain", "ipv4.method", "manual", "ipv4.addresses",
          "10.0.1.2/24", "ipv4.dns", "10.0.1.53"},
         ""},
        {{"type", "ethernet", "ifname", "en1", "con-name", "Secure", "autoconnect", "no", "802-1x.eap",
          "peap", "802-1x.identity", "alice", "802-1x.password", "s3cret-pass", "802-1x.phase2-auth",
          "mschapv2"},
         "s3cret-pass"},
        {{"type", "wifi", "ifname", "wlan0", "con-name", "Office", "ssid", "Office", "wifi-sec.key-mgmt",
          "wpa-psk", "wifi-sec.psk", "correct horse"},
         "correct horse"},
        {{"type", "vlan", "con-name", "Lab", "dev", "en0", "id", "11", "autoconnect", "no"}, ""},
        {{"type", "ethernet", "ifname", "en1", "con-name", "Temp", "autoconnect", "no", "save", "no"}, ""},
    };
    nm::Client client(networkManager.busAddress());
    for (const auto& [arguments, secret] : cases) {
        std::vector<std::string> command{"connection", "add"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        networkManager.nmcli(command);
    }
    const auto cached = byUUID(client.cachedProfiles().profiles);
    for (const auto& [arguments, secret] : cases) {
        const std::string& name = *(std::find(arguments.begin(), arguments.end(), "con-name") + 1);
        SCOPED_TRACE(name);
        const auto asked = client.profile(uuidOf(networkManager, name));
        ASSERT_TRUE(asked);
        ASSERT_TRUE(cached.contains(asked->uuid));
        const nm::Profile& fromCache = cached.at(asked->uuid);
        EXPECT_EQ(fromCache.keyfile, nm::Client::withoutSecrets(asked->keyfile));
        EXPECT_EQ(fromCache.unsaved, asked->unsaved);
        EXPECT_EQ(fromCache.external, asked->external);
        EXPECT_EQ(fromCache.filename, asked->filename);
        if (!secret.empty()) {
            EXPECT_TRUE(contains(asked->keyfile, secret)) << asked->keyfile;
            EXPECT_FALSE(contains(fromCache.keyfile, secret)) << fromCache.keyfile;
        }
    }
    EXPECT_TRUE(cached.at(uuidOf(networkManager, "Temp")).unsaved);
}

// However many profiles there are, the read has every one of them (libnm's cache lacks
// some of a thousand: the bus refuses its calls beyond 128 at once), and another program's
// edit of any of them shows once its signals are in.
TEST_F(NmClientCacheTest, EveryOneOfAThousandProfilesIsReadAndKeptCurrent) {
    networkManager.stopNetworkManager();
    seed(networkManager, 1000);
    networkManager.startNetworkManager();
    nm::Client client(networkManager.busAddress());
    const auto cached = byUUID(client.cachedProfiles().profiles);
    const auto asked = byUUID(client.profiles());
    EXPECT_EQ(cached.size(), asked.size());
    for (const auto& [uuid, profile] : asked)
        if (!cached.contains(uuid) || cached.at(uuid).keyfile != profile.keyfile) ADD_FAILURE() << uuid;

    // Every fifth, through a client of its own (another program to this one).
    nm::Client other(networkManager.busAddress());
    for (int i = 0; i < 1000; i += 5)
        other.update(seedUUID(i), seedProfile(i, 2));
    auto stale = [&] {
        auto now = byUUID(client.cachedProfiles().profiles);
        std::vector<std::string> left;
        for (int i = 0; i < 1000; ++i)
            if (!contains(now.at(seedUUID(i)).keyfile, i % 5 ? "address1=10.1." : "address1=10.2."))
                left.push_back(seedUUID(i));
        return left;
    };
    auto left = stale();
    for (auto until = std::chrono::steady_clock::now() + 10s;
         !left.empty() && std::chrono::steady_clock::now() < until; left = stale())
        std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(left.empty()) << left.size() << " not current, the first " << left.front();
}

// What this client writes, a read right after shows, however far the cache is behind;
// the generation moves with each write.
TEST_F(NmClientCacheTest, TheClientsOwnWritesShowInTheNextReadAtOnce) {
    nm::Client client(networkManager.busAddress());
    const std::string uuid = "0ddba11e-0000-4000-8000-000000000001";
    auto profile = [&](int n) {
        return "[connection]\nid=Mine\nuuid=" + uuid +
               "\ntype=ethernet\nautoconnect=false\ninterface-name=en1\n\n[ipv4]\nmethod=manual\naddress1=10."
               "0.9." +
               std::to_string(n) + "/24\n";
    };
    auto cachedMine = [&]() -> std::optional<std::string> {
        auto all = byUUID(client.cachedProfiles().profiles);
        if (!all.contains(uuid)) return std::nullopt;
        return all.at(uuid).keyfile;
    };
    for (int round = 1; round <= 10; ++round) {
        SCOPED_TRACE(round);
        auto generation = client.cacheGeneration();
        client.add(profile(1));
        EXPECT_NE(client.cacheGeneration(), generation);
        auto seen = cachedMine();
        ASSERT_TRUE(seen);
        EXPECT_TRUE(contains(*seen, "address1=10.0.9.1/24")) << *seen;

        client.update(uuid, profile(2));
        seen = cachedMine();
        ASSERT_TRUE(seen);
        EXPECT_TRUE(contains(*seen, "address1=10.0.9.2/24")) << *seen;

        generation = client.cacheGeneration();
        client.remove(uuid);
        EXPECT_NE(client.cacheGeneration(), generation);
        EXPECT_FALSE(cachedMine());
    }
}

// Another program's edit moves the generation once the cache has it, and then the cache
// shows it; with nothing changed, the generation stays.
TEST_F(NmClientCacheTest, AnotherProgramsEditMovesTheGenerationWithTheCache) {
    networkManager.nmcli({"connection", "add", "type", "ethernet", "ifname", "en1", "con-name", "Office",
                          "autoconnect", "no", "ipv4.method", "manual", "ipv4.addresses", "10.0.20.5/24"});
    nm::Client client(networkManager.busAddress());
    const std::string uuid = uuidOf(networkManager, "Office");
    auto read = client.cachedProfiles();
    for (auto until = std::chrono::steady_clock::now() + 5s;
         !byUUID(read.profiles).contains(uuid) && std::chrono::steady_clock::now() < until;
         read = client.cachedProfiles())
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(byUUID(read.profiles).contains(uuid));
    std::this_thread::sleep_for(200ms);
    read = client.cachedProfiles();
    EXPECT_EQ(client.cacheGeneration(), read.generation);
    EXPECT_EQ(client.cacheGeneration(), read.generation);

    networkManager.nmcli({"connection", "modify", "Office", "ipv4.addresses", "10.0.20.99/24"});
    for (auto until = std::chrono::steady_clock::now() + 5s;
         client.cacheGeneration() == read.generation && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(10ms);
    ASSERT_NE(client.cacheGeneration(), read.generation);
    // NetworkManager's "Updated" moves it at once, before libnm has fetched the new settings;
    // the cache's own "changed" moves it again once they are there. Whenever the edit shows,
    // the generation it comes with is not the one of the read before it.
    auto after = client.cachedProfiles();
    for (auto until = std::chrono::steady_clock::now() + 5s;
         !contains(byUUID(after.profiles).at(uuid).keyfile, "address1=10.0.20.99/24") &&
         std::chrono::steady_clock::now() < until;
         after = client.cachedProfiles())
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(contains(byUUID(after.profiles).at(uuid).keyfile, "address1=10.0.20.99/24"))
        << byUUID(after.profiles).at(uuid).keyfile;
    EXPECT_NE(after.generation, read.generation);
}

} // namespace
} // namespace qen
