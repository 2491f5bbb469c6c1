#include "platform/netstore/SystemApplier.h"

#include "platform/net/NetlinkLinks.h"
#include "platform/netstore/NetworkPreferences.h"
#include "testsupport/NetprefsTestSupport.h"
#include "testsupport/PreferencesErrorAssertion.h"

#include <gtest/gtest.h>
#include <net/if.h>

namespace qen {
namespace {

using namespace netprefs_testing;

class KernelApplierTest : public ::testing::Test {
  protected:
    void SetUp() override { ns.ip({"link", "add", "en0", "type", "veth", "peer", "name", "peer0"}); }

    std::string applyError(const ApplyPlan& plan) {
        try {
            KernelSystemApplier().apply(plan);
        } catch (const NetlinkError& error) {
            return error.what();
        }
        return {};
    }

    NetworkNamespace ns;
};

// The VLAN that fails is one on loopback, which no kernel lets carry one (the same code
// as from a kernel without 802.1Q for any VLAN).
TEST_F(KernelApplierTest, AVLANTheKernelRefusesFailsWithItsOwnText) {
    auto inside = ns.enter();
    EXPECT_EQ(applyError({{{"vlan0", "lo", 10, 1400}}, {}}), "vlan0: Operation not supported");
    EXPECT_FALSE(NetlinkLinks().find("vlan0"));
}

TEST_F(KernelApplierTest, SetsTheStoredMTUAndBringsTheLinkUp) {
    ns.ip({"link", "add", "vlan0", "type", "veth", "peer", "name", "peer1"});
    auto inside = ns.enter();
    EXPECT_EQ(applyError({{{"vlan0", "en0", 10, 1400}}, {}}), "");
    auto link = NetlinkLinks().find("vlan0");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->mtu, 1400u);
    EXPECT_TRUE(link->flags & IFF_UP);
    // Already as stored: nothing to do, nothing fails.
    EXPECT_EQ(applyError({{{"vlan0", "en0", 10, 1400}}, {}}), "");
    // Without a stored MTU the kernel's stays.
    EXPECT_EQ(applyError({{{"vlan0", "en0", 10, std::nullopt}}, {}}), "");
    EXPECT_EQ(NetlinkLinks().find("vlan0")->mtu, 1400u);
}

TEST_F(KernelApplierTest, EveryVLANIsAttemptedAndTheFirstFailureReported) {
    ns.ip({"link", "add", "vlan1", "type", "veth", "peer", "name", "peer1"});
    auto inside = ns.enter();
    EXPECT_EQ(
        applyError({{{"vlan0", "lo", 10, 1400}, {"vlan1", "en0", 11, 1300}, {"vlan2", "lo", 12, 1300}}, {}}),
        "vlan0: Operation not supported");
    EXPECT_EQ(NetlinkLinks().find("vlan1")->mtu, 1300u);
}

// A stored VLAN that the kernel cannot create fails the change that made it, and no
// change after that: those only log it, once while the cause stays the same.
TEST_F(KernelApplierTest, AFailureOfAnUnchangedVLANIsReportedOnceAndNotThrown) {
    ns.ip({"link", "add", "vlan1", "type", "veth", "peer", "name", "peer1"});
    auto inside = ns.enter();
    std::vector<std::string> reports;
    KernelSystemApplier applier([&](const std::string& line) { reports.push_back(line); });
    auto apply = [&](const ApplyPlan& plan) -> std::string {
        try {
            applier.apply(plan);
        } catch (const NetlinkError& error) {
            return error.what();
        }
        return {};
    };
    const std::vector<VLANLinkPlan> vlans{{"vlan0", "lo", 10, 1400}, {"vlan1", "en0", 11, 1300}};

    EXPECT_EQ(apply({vlans, {}, {}}), "vlan0: Operation not supported"); // the change that made it
    EXPECT_TRUE(reports.empty());
    for (int commit = 0; commit < 3; ++commit)
        EXPECT_EQ(apply({vlans, {}, {"vlan0"}}), "") << commit; // vlan1 changed, vlan0 not
    EXPECT_EQ(reports, std::vector<std::string>{
                           "VLAN vlan0 is stored but not in force: vlan0: Operation not supported"});
    EXPECT_EQ(NetlinkLinks().find("vlan1")->mtu, 1300u); // the changed VLAN was brought into force

    // Changed again, it fails its change again; untouched afterwards, it is news again.
    EXPECT_EQ(apply({vlans, {}, {"vlan1"}}), "vlan0: Operation not supported");
    EXPECT_EQ(apply({vlans, {}, {"vlan0", "vlan1"}}), "");
    EXPECT_EQ(reports.size(), 2u);
}

TEST_F(KernelApplierTest, LeavesLinksAloneThatAreNotItsVLANs) {
    ns.ip({"link", "add", "vlan0", "type", "veth", "peer", "name", "peer1"});
    auto inside = ns.enter();
    // A removed VLAN whose name a link of another kind bears: that link is not ours.
    EXPECT_EQ(applyError({{}, {"vlan0", "vlan7"}}), "");
    EXPECT_TRUE(NetlinkLinks().find("vlan0"));
    // A VLAN whose adapter is unplugged waits for it.
    EXPECT_EQ(applyError({{{"vlan3", "en9", 10, 1400}}, {}}), "");
    EXPECT_FALSE(NetlinkLinks().find("vlan3"));
}

TEST_F(KernelApplierTest, FailedApplyKeepsTheCommittedStore) {
    TempRoot root;
    NetworkPreferencesFactory factory(root.paths(), std::make_shared<NetlinkKernelInterfaces>(),
                                      std::make_shared<KernelSystemApplier>());
    auto inside = ns.enter();
    auto preferences = factory.create("test");
    ASSERT_TRUE(preferences);
    preferences->lock(true);
    auto parents = preferences->copyAvailableVLANPhysicalInterfaces();
    ASSERT_EQ(parents.size(), 2u); // en0 and its peer
    preferences->createVLAN(parents.at(1), 10);
    preferences->commitChanges();
    EXPECT_TRUE(throwsPreferencesError([&] { preferences->applyChanges(); }, PreferencesStatus::failed,
                                       "vlan0: Operation not supported"));
    EXPECT_TRUE(Json::parse(root.readStore())["VirtualNetworkInterfaces"]["VLAN"].contains("vlan0"));
}

TEST(SystemApplier, ChosenByTheApplyOption) {
    EXPECT_TRUE(dynamic_cast<KernelSystemApplier*>(makeSystemApplier("kernel").get()));
    EXPECT_TRUE(dynamic_cast<NoSystemApplier*>(makeSystemApplier("none").get()));
    EXPECT_FALSE(makeSystemApplier("Kernel"));
    EXPECT_FALSE(makeSystemApplier(""));
}

} // namespace
} // namespace qen
