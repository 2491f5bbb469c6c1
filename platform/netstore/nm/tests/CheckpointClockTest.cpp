// A checkpoint's own rollback against a private NetworkManager: moved out before a step
// that could outlast it, and still firing once nobody moves it any more (a helper gone).

#include "platform/netstore/nm/CheckpointClock.h"

#include "testsupport/PrivateNetworkManager.h"

#include <gtest/gtest.h>
#include <thread>

namespace qen {
namespace {

using namespace std::chrono_literals;

class CheckpointClockTest : public ::testing::Test {
  protected:
    bool addressOnEn1(const std::string& address) const {
        return networkManager.ip({"-4", "addr", "show", "en1"}).find(address) != std::string::npos;
    }

    testing::PrivateNetworkManager networkManager;
    nm::Client client{networkManager.busAddress()};
};

TEST_F(CheckpointClockTest, AStepThatWouldOutlastTheTimeoutMovesItOut) {
    networkManager.nmcli({"connection", "add", "type", "ethernet", "ifname", "en1", "con-name", "Office",
                          "ipv4.method", "manual", "ipv4.addresses", "10.0.20.5/24", "ipv6.method",
                          "disabled"});
    networkManager.nmcli({"connection", "up", "Office"});
    const auto start = std::chrono::steady_clock::now();
    nm::CheckpointClock checkpoint(client, 2s);
    checkpoint.create({"en1"}, 1s); // NetworkManager's own rollback 3 s from now
    networkManager.nmcli({"connection", "modify", "Office", "ipv4.addresses", "10.0.20.9/24"});
    networkManager.nmcli({"device", "reapply", "en1"});
    std::this_thread::sleep_until(start + 1s);
    checkpoint.before(6s); // could pass within the step: moved to 8 s from now

    // Past the first timeout and well before the second: nothing rolled back.
    std::this_thread::sleep_until(start + 5s);
    EXPECT_TRUE(addressOnEn1("10.0.20.9/24")) << networkManager.ip({"-4", "addr", "show", "en1"});

    // Nobody moves it again: NetworkManager rolls the change back by itself.
    bool rolledBack = false;
    while (!rolledBack && std::chrono::steady_clock::now() < start + 30s) {
        std::this_thread::sleep_for(100ms);
        rolledBack = addressOnEn1("10.0.20.5/24") && !addressOnEn1("10.0.20.9/24");
    }
    EXPECT_TRUE(rolledBack) << networkManager.ip({"-4", "addr", "show", "en1"});
}

} // namespace
} // namespace qen
