#include "testsupport/PrivateNetworkManager.h"

#include "platform/process/Process.h"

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

} // namespace
} // namespace qen::testing
