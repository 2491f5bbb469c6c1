#include "platform/netstore/KernelInterfaces.h"

#include "platform/net/NetlinkLinks.h"
#include "testsupport/NetprefsTestSupport.h"

#include <gtest/gtest.h>
#include <net/if.h>

namespace qen {
namespace {

using namespace netprefs_testing;

TEST(KernelInterfaces, ListsEthernetLikeLinksWithTheirTypes) {
    NetworkNamespace ns;
    ns.ip({"link", "add", "en0", "address", "02:00:00:00:00:0a", "type", "veth", "peer", "name", "en1"});
    ns.ip({"link", "set", "en0", "alias", "Office uplink"});
    ns.ip({"link", "set", "en1", "alias", "not \xff text"}); // not UTF-8: not a name
    ns.ip({"link", "set", "en1", "mtu", "1460"});
    ns.ip({"link", "add", "bridge0", "type", "bridge"});
    ns.ip({"link", "add", "ifb7", "type", "ifb"});
    ns.ip({"tuntap", "add", "tap0", "mode", "tap"});
    ns.ip({"tuntap", "add", "tun0", "mode", "tun"});
    auto inside = ns.enter();

    auto interfaces = NetlinkKernelInterfaces().list();
    ASSERT_EQ(interfaces.size(), 3u); // not lo, ifb7, tap0 or tun0
    EXPECT_EQ(interfaces[0],
              (KernelInterface{"en1", "Ethernet", interfaces[0].hardwareAddress, "Ethernet", 1460}));
    EXPECT_EQ(interfaces[1],
              (KernelInterface{"en0", "Ethernet", "02:00:00:00:00:0a", "Office uplink", 1500}));
    EXPECT_EQ(interfaces[2].bsdName, "bridge0");
    EXPECT_EQ(interfaces[2].interfaceType, "Bridge");
    EXPECT_EQ(interfaces[2].displayName, "Bridge");
    ASSERT_TRUE(interfaces[0].hardwareAddress);
    EXPECT_EQ(interfaces[0].hardwareAddress->size(), 17u);
}

TEST(NetlinkLinks, ChangesLinksAndReportsLibnlText) {
    NetworkNamespace ns;
    ns.ip({"link", "add", "en0", "type", "veth", "peer", "name", "peer0"});
    auto inside = ns.enter();
    NetlinkLinks netlink;
    EXPECT_FALSE(netlink.find("vlan0"));
    auto en0 = netlink.find("en0");
    ASSERT_TRUE(en0);
    EXPECT_EQ(en0->kind, "veth");
    EXPECT_FALSE(en0->flags & IFF_UP);

    netlink.setMTU(*en0, 1400);
    netlink.setUp(*en0);
    en0 = netlink.find("en0");
    EXPECT_EQ(en0->mtu, 1400u);
    EXPECT_TRUE(en0->flags & IFF_UP);

    // A VLAN the kernel refuses (on loopback, which can carry none; a kernel without 802.1Q
    // refuses every VLAN with the same code): the failure carries libnl's own text.
    auto loopback = netlink.find("lo");
    ASSERT_TRUE(loopback);
    try {
        netlink.addVLAN("vlan0", loopback->index, 10, std::nullopt);
        FAIL() << "a VLAN on loopback was created";
    } catch (const NetlinkError& error) {
        EXPECT_STREQ(error.what(), "vlan0: Operation not supported");
    }
    try {
        netlink.setMTU(*en0, 10);
        FAIL();
    } catch (const NetlinkError& error) {
        EXPECT_STREQ(error.what(), "en0: Invalid input data or parameter");
    }
    netlink.remove(*en0);
    EXPECT_FALSE(netlink.find("en0"));
    EXPECT_FALSE(netlink.find("peer0")); // a veth goes with its peer
}

} // namespace
} // namespace qen
