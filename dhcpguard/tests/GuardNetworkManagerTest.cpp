// The guard on a real Linux desktop's store: QENHelper with NetworkManager as its
// store, a private NetworkManager free to create "Wired connection N" for every new
// adapter, and a DHCP server (dnsmasq) answering on the adapter's peer at once.
// An adapter is plugged in by moving a veth end into NetworkManager's namespace.

#include "daemon/tests/DaemonFixture.h"
#include "dhcpguard/DHCPGuard.h"
#include "platform/keyfile/Keyfile.h"
#include "platform/netstore/nm/NmClient.h"
#include "testsupport/PrivateNetworkManager.h"

#include <algorithm>

namespace qen::test {
namespace {

using namespace std::chrono_literals;

class GuardNetworkManagerTest : public DaemonFixture {
  protected:
    void SetUp() override {
        DaemonFixture::SetUp();
        // A first start: the guard registers what NetworkManager made for en0 and en1.
        writeText(paths.stateFile(), R"({"dhcpGuardEnabled":true})");
    }

    void startHelperOnNetworkManager(std::vector<std::string> extra = {}) {
        helperLog = dir.path() / "helper.log";
        std::vector<std::string> arguments{"--root",  root.string(), "--store",     "networkmanager",
                                           "--apply", "kernel",      "--log-stderr"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        helper.emplace(HelperLaunch{.binary = helperBinary,
                                    .arguments = std::move(arguments),
                                    .environment = {"DBUS_SYSTEM_BUS_ADDRESS=" + nm.busAddress()},
                                    .netns = nm.namespaceName(),
                                    .log = helperLog});
        ASSERT_TRUE(helper->waitForSocket(paths.defaultSocket())) << readText(helperLog);
    }

    std::vector<std::string> messages() const {
        std::vector<std::string> texts;
        for (const auto& event : journal())
            texts.push_back(event.value("messageEN", ""));
        return texts;
    }
    long countStartingWith(const std::string& opening) const {
        const auto texts = messages();
        return std::count_if(texts.begin(), texts.end(),
                             [&](const std::string& text) { return text.starts_with(opening); });
    }
    bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 15s) const {
        for (auto deadline = std::chrono::steady_clock::now() + limit;
             std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms))
            if (condition()) return true;
        return condition();
    }
    bool waitForMessage(const std::string& opening) const {
        return waitFor([&] { return countStartingWith(opening) > 0; });
    }

    // Every profile NetworkManager has for `interface`.
    std::vector<nm::Profile> profilesOn(const std::string& interface) {
        std::vector<nm::Profile> found;
        for (auto& profile : client.profiles())
            if (Keyfile::parse(profile.keyfile).text("connection", "interface-name") == interface)
                found.push_back(std::move(profile));
        return found;
    }
    static std::string ipv4Method(const nm::Profile& profile) {
        return Keyfile::parse(profile.keyfile).raw("ipv4", "method").value_or("");
    }
    std::string addressesOf(const std::string& interface) const {
        return nm.ip({"-4", "-o", "addr", "show", "dev", interface});
    }
    bool isKnown(const std::string& uuid) const {
        std::string upper = uuid;
        std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
        const Json state = Json::parse(readText(paths.stateFile()), nullptr, false);
        if (!state.is_object() || !state.contains("knownServiceIDs")) return false;
        for (const auto& known : state["knownServiceIDs"])
            if (known == upper) return true;
        return false;
    }

    testing::PrivateNetworkManager nm{{.autoDefault = true}};
    nm::Client client{nm.busAddress()};
};

TEST_F(GuardNetworkManagerTest, TurnsOffDHCPOnTheProfileNetworkManagerMadeForANewAdapter) {
    startHelperOnNetworkManager();
    ASSERT_TRUE(waitForMessage("Helper installed, 2 existing services registered")) << readText(helperLog);

    nm.plugAdapter("en2", 52);
    ASSERT_TRUE(waitForMessage("DHCP blocked")) << readText(helperLog) << nm.log();
    ASSERT_TRUE(waitFor([&] { return addressesOf("en2").find("10.0.52.") == std::string::npos; }))
        << addressesOf("en2") << "\nleases: " << nm.dhcpLeases("en2");

    // Most runs DHCP has given the adapter its address (dnsmasq's lease file says so) before
    // the guard takes it away; now and then NetworkManager's client has not taken the offer
    // yet and the guard's re-apply cancels it. Either way no address stays.
    const auto texts = messages();
    ASSERT_EQ(countStartingWith("DHCP blocked"), 1);
    const auto blocked = *std::find_if(
        texts.begin(), texts.end(), [](const std::string& text) { return text.starts_with("DHCP blocked"); });
    EXPECT_TRUE(blocked.starts_with("DHCP blocked: the system created service “Wired connection "));
    EXPECT_TRUE(blocked.ends_with("” (en2) with DHCP, IPv4 turned off")) << blocked;

    auto profiles = profilesOn("en2");
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_EQ(ipv4Method(profiles[0]), "disabled");
    // Written to disk: it survives a reboot, when NetworkManager would otherwise make a new one with DHCP.
    EXPECT_FALSE(profiles[0].unsaved);
    EXPECT_EQ(fs::path(profiles[0].filename).parent_path(), nm.keyfileDirectory());
    const std::string uuid = profiles[0].uuid;

    nm.stopNetworkManager();
    nm.startNetworkManager();
    profiles = profilesOn("en2");
    ASSERT_EQ(profiles.size(), 1u) << "NetworkManager made another profile for the adapter";
    EXPECT_EQ(profiles[0].uuid, uuid);
    EXPECT_EQ(ipv4Method(profiles[0]), "disabled");
    EXPECT_EQ(addressesOf("en2").find("10.0.52."), std::string::npos);
    EXPECT_EQ(countStartingWith("DHCP blocked"), 1);
}

TEST_F(GuardNetworkManagerTest, WithTheGuardOffTheNewProfileKeepsDHCPAndBecomesKnownWhenSwitchedOn) {
    startHelperOnNetworkManager();
    ASSERT_TRUE(waitForMessage("Helper installed")) << readText(helperLog);
    ASSERT_EQ(qenctl({"send", R"({"setDHCPGuard":{"_0":false}})"}).exitCode, 0);

    nm.plugAdapter("en2", 53);
    ASSERT_TRUE(waitFor([&] { return addressesOf("en2").find("10.0.53.") != std::string::npos; }))
        << "DHCP should have given an address";
    auto profiles = profilesOn("en2");
    ASSERT_EQ(profiles.size(), 1u);
    const std::string uuid = profiles[0].uuid;
    EXPECT_FALSE(isKnown(uuid)) << "the guard read the profiles while it was off";

    ASSERT_EQ(qenctl({"send", R"({"setDHCPGuard":{"_0":true}})"}).exitCode, 0);
    ASSERT_TRUE(waitFor([&] { return isKnown(uuid); })) << readText(helperLog);
    // A change after that is checked, and the profile stays as it is.
    nm.plugAdapter("en3");
    ASSERT_TRUE(waitForMessage("DHCP blocked")) << readText(helperLog);
    profiles = profilesOn("en2");
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_EQ(ipv4Method(profiles[0]), "auto");
    EXPECT_EQ(countStartingWith("DHCP blocked"), 1);
}

// Between two checks nmcli renames one known profile and deletes the other: the next check
// (a new adapter's) sees both edits, so the deleted one is forgotten and the renamed one,
// still known, is left as nmcli made it.
TEST_F(GuardNetworkManagerTest, NmcliEditsBetweenTwoChecksAreSeenByTheNext) {
    startHelperOnNetworkManager();
    ASSERT_TRUE(waitForMessage("Helper installed, 2 existing services registered")) << readText(helperLog);
    auto first = profilesOn("en0"), second = profilesOn("en1");
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    ASSERT_TRUE(isKnown(first[0].uuid));
    ASSERT_TRUE(isKnown(second[0].uuid));

    nm.nmcli({"connection", "modify", first[0].uuid, "connection.id", "Office"});
    nm.nmcli({"connection", "delete", second[0].uuid});
    nm.plugAdapter("en2", 54);
    ASSERT_TRUE(waitForMessage("DHCP blocked")) << readText(helperLog);
    ASSERT_TRUE(waitFor([&] { return !isKnown(second[0].uuid); })) << "the deleted profile is still known";
    EXPECT_TRUE(isKnown(first[0].uuid));
    const auto texts = messages();
    for (const auto& text : texts)
        if (text.starts_with("DHCP blocked")) {
            EXPECT_NE(text.find("(en2)"), std::string::npos) << text;
        }
    first = profilesOn("en0");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(Keyfile::parse(first[0].keyfile).text("connection", "id"), "Office");
    EXPECT_EQ(ipv4Method(first[0]), "auto");
}

// NetworkManager is frozen when a new adapter comes: the guard's read waits for its deadline,
// and a request that needs no store is answered meanwhile, before that read has failed. (Frozen
// first: a read that began before the freeze could end before it, and the guard's write would
// then be what waits.)
TEST_F(GuardNetworkManagerTest, HelloIsAnsweredWhileTheGuardWaitsOnAFrozenNetworkManager) {
    startHelperOnNetworkManager({"--nm-timeout", "5"});
    ASSERT_TRUE(waitForMessage("Helper installed, 2 existing services registered")) << readText(helperLog);
    auto hello = [&] {
        auto answered = replies(qenctl({"send", R"({"hello":{}})"}));
        return answered.size() == 1 && answered[0]["ok"] == true;
    };
    ASSERT_TRUE(hello()); // the client's first admission is behind us

    nm.pauseNetworkManager();
    struct Thaw {
        testing::PrivateNetworkManager& nm;
        ~Thaw() { nm.resumeNetworkManager(); }
    } thaw{nm};
    nm.plugAdapter("en2");
    // Past the debounce: the guard's check is reading, and NetworkManager does not answer.
    std::this_thread::sleep_for(DHCPGuard::debounceDelay + 700ms);

    const std::string readFailed = "DHCP guard: the network configuration cannot be read";
    EXPECT_TRUE(hello()) << readText(helperLog);
    EXPECT_EQ(readText(helperLog).find(readFailed), std::string::npos)
        << "hello was answered only after the guard's read had failed";
    // The guard's read was indeed held by the frozen NetworkManager.
    EXPECT_TRUE(waitFor([&] { return readText(helperLog).find(readFailed) != std::string::npos; }))
        << readText(helperLog);
}

TEST_F(GuardNetworkManagerTest, BridgesAndTunnelsAreNotAdapters) {
    startHelperOnNetworkManager();
    ASSERT_TRUE(waitForMessage("Helper installed")) << readText(helperLog);

    nm.ip({"link", "add", "name", "br0", "type", "bridge"});
    nm.ip({"tuntap", "add", "dev", "tap0", "mode", "tap"});
    for (const char* link : {"br0", "tap0"})
        nm.ip({"link", "set", link, "up"});
    nm.ip({"addr", "add", "192.0.2.1/24", "dev", "br0"});
    // An adapter after them: once it is blocked, the guard has seen the bridge and the tap too.
    nm.plugAdapter("en2", 54);
    ASSERT_TRUE(waitForMessage("DHCP blocked")) << readText(helperLog);

    EXPECT_EQ(countStartingWith("DHCP blocked"), 1);
    EXPECT_EQ(countStartingWith("DHCP kept"), 0);
    for (const auto& text : messages()) {
        EXPECT_EQ(text.find("br0"), std::string::npos) << text;
        EXPECT_EQ(text.find("tap0"), std::string::npos) << text;
    }
    EXPECT_NE(addressesOf("br0").find("192.0.2.1/24"), std::string::npos);
}

TEST_F(GuardNetworkManagerTest, StartsWatchingWhenNetworkManagerComesBack) {
    nm.stopNetworkManager();
    startHelperOnNetworkManager();
    ASSERT_TRUE(waitForMessage("Cannot monitor network changes")) << readText(helperLog);
    EXPECT_EQ(countStartingWith("Helper installed"), 0);

    nm.startNetworkManager();
    ASSERT_TRUE(waitForMessage("Helper installed, 2 existing services registered")) << readText(helperLog);
    EXPECT_NE(readText(helperLog).find("NetworkManager is running now"), std::string::npos);

    nm.plugAdapter("en2", 55);
    ASSERT_TRUE(waitForMessage("DHCP blocked")) << readText(helperLog);
    auto profiles = profilesOn("en2");
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_EQ(ipv4Method(profiles[0]), "disabled");
}

} // namespace
} // namespace qen::test
