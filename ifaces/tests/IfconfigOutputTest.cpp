#include "ifaces/IfconfigOutput.h"

#include <gtest/gtest.h>

namespace qen {
namespace {

// As the Mac's ifconfig prints an Ethernet port.
constexpr const char* macOutput = "en0: flags=8863<UP,BROADCAST,SMART,RUNNING,SIMPLEX,MULTICAST> mtu 1500\n"
                                  "\toptions=6463<RXCSUM,TXCSUM,TSO4,TSO6,CHANNEL_IO>\n"
                                  "\tether 3C:22:FB:01:02:0A\n"
                                  "\tinet 192.168.1.20 netmask 0xffffff00 broadcast 192.168.1.255\n"
                                  "\tmedia: autoselect (1000baseT <full-duplex>)\n"
                                  "\tstatus: active\n";

// As net-tools prints a Linux interface.
constexpr const char* linuxOutput = "en3: flags=4163<UP,BROADCAST,RUNNING,MULTICAST>  mtu 1500\n"
                                    "        inet 10.0.0.2  netmask 255.255.255.0  broadcast 10.0.0.255\n"
                                    "        ether 3c:22:fb:01:02:0b  txqueuelen 1000  (Ethernet)\n"
                                    "        RX packets 0  bytes 0 (0.0 B)\n";

constexpr const char* macVLANOutput = "vlan3: flags=8843<UP,BROADCAST,RUNNING,SIMPLEX,MULTICAST> mtu 1500\n"
                                      "\tether 3c:22:fb:01:02:0a\n"
                                      "\tvlan: 3 parent interface: en7\n"
                                      "\tstatus: active\n";

TEST(ParseActiveMAC, Cases) {
    struct Case {
        const char* name;
        std::string output;
        std::optional<std::string> mac;
    } cases[] = {
        {"mac tab ether, lower-cased", macOutput, "3c:22:fb:01:02:0a"},
        {"net-tools space ether", linuxOutput, "3c:22:fb:01:02:0b"},
        {"placeholder", "en1: flags=0\n\tether 02:00:00:00:00:00\n", std::nullopt},
        {"inet only", "lo0: flags=8049<UP,LOOPBACK>\n\tinet 127.0.0.1 netmask 0xff000000\n", std::nullopt},
        {"twenty-byte address",
         "ib0: flags=0\n\tether 80:00:00:48:fe:80:00:00:00:00:00:00:00:02:c9:03:00:0a:0b:0c\n", std::nullopt},
        {"tab form wins over an earlier space form", "x ether 11:11:11:11:11:11\n\tether aa:bb:cc:dd:ee:ff\n",
         "aa:bb:cc:dd:ee:ff"},
        {"value at the very end", "\tether aa:bb:cc:dd:ee:0f", "aa:bb:cc:dd:ee:0f"},
        {"value ends at CR", "\tether aa:bb:cc:dd:ee:0f\r\n", "aa:bb:cc:dd:ee:0f"},
        {"not hexadecimal", "\tether aa:bb:cc:dd:ee:gg\n", std::nullopt},
        {"wrong separator", "\tether aa-bb-cc-dd-ee-ff\n", std::nullopt},
        {"single digit pairs", "\tether a:b:c:d:e:f\n", std::nullopt},
        {"nothing after the marker", "\tether \n", std::nullopt},
        {"ether without space", "\tether\taa:bb:cc:dd:ee:ff\n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseActiveMAC(c.output), c.mac) << c.name;
}

TEST(ParseParentInterface, Cases) {
    EXPECT_EQ(parseParentInterface(macVLANOutput), "en7");
    EXPECT_EQ(parseParentInterface(macOutput), std::nullopt);
    EXPECT_EQ(parseParentInterface("\tvlan: 3 parent interface: enp3s0\n"), "enp3s0");
    EXPECT_EQ(parseParentInterface("\tvlan: 3 parent interface: -e\n"), std::nullopt);
    EXPECT_EQ(parseParentInterface("\tvlan: 3 parent interface: enx00e04c6800011\n"), std::nullopt);
    EXPECT_EQ(parseParentInterface("\tvlan: 3 parent interface: <none>\n"), std::nullopt);
    EXPECT_EQ(parseParentInterface("\tvlan: 3 parent interface: vlan12"), "vlan12");
}

TEST(ReportsInactiveStatus, Cases) {
    EXPECT_FALSE(reportsInactiveStatus(macOutput));
    EXPECT_TRUE(
        reportsInactiveStatus("en7: flags=8863<UP>\n\tmedia: autoselect (none)\n\tstatus: inactive\n"));
    EXPECT_FALSE(reportsInactiveStatus(linuxOutput));
}

} // namespace
} // namespace qen
