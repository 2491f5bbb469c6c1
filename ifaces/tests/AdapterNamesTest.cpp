#include "ifaces/AdapterNames.h"

#include "testsupport/ScratchNamespace.h"

#include <gtest/gtest.h>
#include <map>

namespace qen {
namespace {

// The kernel of a namespace of the test's own, with the links a laptop shows: an
// Ethernet adapter and one named like a Wi-Fi card (both veths, so both Ethernet to
// the kernel), a bridge, a tunnel and loopback.
class AdapterNames : public ::testing::Test {
  protected:
    void SetUp() override {
        space.ip({"link", "add", "enp3s0", "type", "veth", "peer", "name", "wlp2s0"});
        space.ip({"link", "add", "br0", "type", "bridge"});
        space.ip({"tuntap", "add", "dev", "tun0", "mode", "tun"});
    }
    bool accepted(const std::string& name) {
        bool result = false;
        space.run([&] { result = isEthernetOrVLANName(name, KernelLinkTypes()); });
        return result;
    }
    testing::ScratchNamespace space{"adapter-names"};
};

TEST_F(AdapterNames, TheKernelDecidesForTheLinksItHas) {
    struct Case {
        std::string name;
        bool accepted;
    } cases[] = {
        {"enp3s0", true},
        {"wlp2s0", true}, // a veth: Ethernet, whatever its name says
        {"enp9s0", true}, // no such link: the request's own step reports it
        {"lo", false},    // loopback
        {"br0", false},   // a bridge
        {"tun0", false},  // a tunnel
        {"-e", false},    // never reaches the kernel
        {"enx00e04c6800011", false},
        {"a/b", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(accepted(c.name), c.accepted) << c.name;
}

TEST_F(AdapterNames, KernelLinkTypesClassifiesAsTheStoreDoes) {
    std::map<std::string, LinkTypes::Type> types;
    space.run([&] {
        KernelLinkTypes links;
        for (const char* name : {"enp3s0", "br0", "tun0", "lo", "enp9s0"})
            types[name] = links.typeOf(name);
    });
    EXPECT_EQ(types["enp3s0"], LinkTypes::Type::ethernet);
    EXPECT_EQ(types["br0"], LinkTypes::Type::other);
    EXPECT_EQ(types["tun0"], LinkTypes::Type::other);
    EXPECT_EQ(types["lo"], LinkTypes::Type::other);
    EXPECT_EQ(types["enp9s0"], LinkTypes::Type::none);
}

// This kernel has no 802.1Q links, so a VLAN comes from a stand-in.
TEST(AdapterNamesRule, VLANAndWirelessLinks) {
    struct Fixed final : LinkTypes {
        Type typeOf(const std::string& name) const override {
            return name == "enp3s0.10" ? Type::vlan : name == "wlp2s0" ? Type::other : Type::none;
        }
    } links;
    EXPECT_TRUE(isEthernetOrVLANName("enp3s0.10", links));
    EXPECT_FALSE(isEthernetOrVLANName("wlp2s0", links));
}

} // namespace
} // namespace qen
