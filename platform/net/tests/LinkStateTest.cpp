#include "platform/net/LinkState.h"

#include "protocol/Json.h"
#include "testsupport/ScratchNamespace.h"

#include <gtest/gtest.h>

namespace qen {
namespace {

using testing::ScratchNamespace;

// The kernel here has no 802.1Q links, so a macvlan stands in for the VLAN: it sits on
// its parent the same way (IFLA_LINK). A veth parent has no link while its peer is down.
class LinkStateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        space.ip({"link", "add", "en5", "type", "veth", "peer", "name", "peer5"});
        space.ip({"link", "add", "vlan5", "link", "en5", "type", "macvlan"});
        for (const char* name : {"en5", "peer5", "vlan5"})
            space.ip({"link", "set", name, "up"});
    }

    std::optional<std::string> ask(const std::string& name) const {
        std::optional<std::string> answer;
        space.run([&] { answer = KernelLinkState().inactiveVLANParent(name); });
        return answer;
    }

    ScratchNamespace space{"platform"};
};

TEST_F(LinkStateTest, ParentWithLinkGivesNothing) {
    EXPECT_EQ(ask("vlan5"), std::nullopt);
}

TEST_F(LinkStateTest, ParentWithoutCarrierIsNamed) {
    space.ip({"link", "set", "peer5", "down"});
    EXPECT_EQ(ask("vlan5"), "en5");
    space.ip({"link", "set", "peer5", "up"});
    EXPECT_EQ(ask("vlan5"), std::nullopt);
}

TEST_F(LinkStateTest, ParentSwitchedOffIsNamed) {
    space.ip({"link", "set", "en5", "down"});
    EXPECT_EQ(ask("vlan5"), "en5");
}

TEST_F(LinkStateTest, NotAVLANGivesNothing) {
    space.ip({"link", "set", "peer5", "down"});
    // A veth's IFLA_LINK names its peer, which is no parent.
    EXPECT_EQ(ask("en5"), std::nullopt);
    EXPECT_EQ(ask("peer5"), std::nullopt);
    EXPECT_EQ(ask("lo"), std::nullopt);
    EXPECT_EQ(ask("vlan99"), std::nullopt);
    EXPECT_EQ(ask(""), std::nullopt);
    EXPECT_EQ(ask("vlan5-with-a-far-too-long-name"), std::nullopt);
}

TEST_F(LinkStateTest, ParentInAnotherNamespaceIsNotLookedUpHere) {
    ScratchNamespace other("platform");
    int parentIndex = Json::parse(space.ip({"-j", "link", "show", "en5"})).at(0).at("ifindex").get<int>();
    // Here, a link without carrier that happens to carry the parent's index.
    other.ip({"link", "add", "en6", "index", std::to_string(parentIndex), "type", "veth", "peer", "name",
              "peer6"});
    other.ip({"link", "set", "en6", "up"});
    space.ip({"link", "set", "peer5", "down"});
    space.ip({"link", "set", "vlan5", "netns", other.name()});
    std::optional<std::string> answer{"unset"};
    other.run([&] { answer = KernelLinkState().inactiveVLANParent("vlan5"); });
    EXPECT_EQ(answer, std::nullopt);
}

} // namespace
} // namespace qen
