#include "testsupport/PrivateNetworkManager.h"

#include "platform/process/Process.h"
#include "testsupport/SeededProfiles.h"

#include <gtest/gtest.h>

namespace qen::testing {
namespace {

bool namespaceExists(const std::string& name) {
    return std::filesystem::exists("/run/netns/" + name);
}

TEST(PrivateNetworkManagerTest, StartsWithBothAdaptersManagedAndLeavesNothingBehind) {
    std::string name, peer;
    std::filesystem::path directory;
    {
        PrivateNetworkManager networkManager;
        name = networkManager.namespaceName();
        peer = networkManager.peerNamespaceName();
        directory = networkManager.directory();
        const std::string states = networkManager.deviceStates();
        EXPECT_NE(states.find("en0:"), std::string::npos) << states;
        EXPECT_NE(states.find("en1:"), std::string::npos) << states;
        EXPECT_EQ(states.find("en0:unmanaged"), std::string::npos) << states;
        EXPECT_EQ(states.find("en1:unmanaged"), std::string::npos) << states;
        // The adapters live in the test's namespace, not on the host.
        EXPECT_NE(networkManager.ip({"link", "show", "en0"}).find("en0"), std::string::npos);
        EXPECT_NE(runCapturing("/usr/sbin/ip", {"link", "show", "en0"}).status, 0);
        EXPECT_TRUE(namespaceExists(name));
        EXPECT_TRUE(namespaceExists(peer));
        // Keyfiles go where the test says.
        networkManager.nmcli({"connection", "add", "type", "ethernet", "ifname", "en1", "con-name", "probe",
                              "autoconnect", "no"});
        EXPECT_TRUE(std::filesystem::exists(networkManager.keyfileDirectory() / "probe.nmconnection"));
    }
    EXPECT_FALSE(namespaceExists(name));
    EXPECT_FALSE(namespaceExists(peer));
    EXPECT_FALSE(std::filesystem::exists(directory));
}

TEST(PrivateNetworkManagerTest, NetworkManagerRestartsOnTheSameBus) {
    PrivateNetworkManager networkManager;
    networkManager.stopNetworkManager();
    EXPECT_NE(runCapturing("/usr/bin/env", {"DBUS_SYSTEM_BUS_ADDRESS=" + networkManager.busAddress(),
                                            "/usr/bin/nmcli", "-t", "device"})
                  .status,
              0);
    networkManager.startNetworkManager();
    EXPECT_NE(networkManager.deviceStates().find("en0:"), std::string::npos);
}

// nmcli asks for every profile at once; at dbus-daemon's default of 128 calls in progress per
// client it missed some of 1000, a different subset each time. Raised, it lists every one, each time.
TEST(PrivateNetworkManagerTest, ARaisedBusCallLimitLetsNmcliListAThousandSeededProfiles) {
    PrivateNetworkManager networkManager({.busPendingCallLimit = 8192});
    seedInactiveProfiles(networkManager, 1000);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto missing = seededProfilesNmcliMisses(networkManager, 1000);
        EXPECT_TRUE(missing.empty()) << missing.size() << " missing, the first: Seed " << missing.front()
                                     << "\n"
                                     << readText(networkManager.directory() / "dbus.log");
    }
    // What was seeded is what NetworkManager reads back: a VLAN, a manual and a DHCP profile.
    auto field = [&](const std::string& fields, int i) {
        return networkManager.nmcli({"-g", fields, "connection", "show", seededProfileUUID(i)});
    };
    EXPECT_EQ(field("connection.type,vlan.parent,vlan.id,connection.autoconnect", 25),
              "vlan\nen0\n2001\nno\n");
    EXPECT_EQ(field("connection.interface-name,ipv4.method,ipv4.addresses", 2),
              "ens2\nmanual\n10.64.2.1/24\n");
    EXPECT_EQ(field("ipv4.method,connection.autoconnect", 3), "auto\nno\n");
}

} // namespace
} // namespace qen::testing
