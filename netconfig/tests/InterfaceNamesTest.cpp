#include "netconfig/InterfaceNames.h"

#include <gtest/gtest.h>
#include <vector>

namespace qen {
namespace {

TEST(InterfaceNames, SyntaxOfALinuxName) {
    struct Case {
        std::string name;
        bool valid;
    } cases[] = {
        {"enp3s0", true},
        {"eth0", true},
        {"enx00e04c680001", true}, // 15 bytes, the most the kernel takes
        {"wlp2s0", true},
        {"enp3s0.10", true},
        {"vlan7", true},
        {"usb0", true},
        {"br_lan-2", true},
        {"e", true},
        {"enx00e04c6800011", false}, // 16 bytes
        {"-e", false},               // would read as an option
        {"--interface", false},
        {".hidden", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"a b", false},
        {"en0\n", false},
        {"en0\t", false},
        {"en:0", false},
        {"en٣", false}, // a digit, but not an ASCII one
        {std::string("en\0", 3), false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isInterfaceName(c.name), c.valid) << c.name;
}

TEST(InterfaceNames, HelperVLANNames) {
    for (const char* name : {"vlan0", "vlan7", "vlan999"})
        EXPECT_TRUE(isHelperVLANName(name)) << name;
    for (const char* name : {"vlan", "vlan1000", "VLAN0", "vlan-1", "vlan7.1", "xvlan7", "enp3s0.10"})
        EXPECT_FALSE(isHelperVLANName(name)) << name;
}

TEST(InterfaceNames, FamiliesAreDecidedByTheStoreAndTheHelpersOwnVLANNames) {
    // What the store lists as VLANs: a NetworkManager-style name and one of the helper's own.
    const std::vector<std::string> storeVLANs{"enp3s0.10", "vlan3", "office"};
    struct Case {
        std::string name;
        InterfaceFamily family;
        bool valid;
    } cases[] = {
        {"enp3s0", InterfaceFamily::adapter, true},
        {"eth0", InterfaceFamily::adapter, true},
        {"enx00e04c680001", InterfaceFamily::adapter, true},
        {"wlp2s0", InterfaceFamily::adapter, true},
        {"enp3s0", InterfaceFamily::vlan, false},
        {"enp3s0.10", InterfaceFamily::vlan, true}, // listed by the store
        {"enp3s0.10", InterfaceFamily::adapter, false},
        {"office", InterfaceFamily::vlan, true}, // a VLAN may be given any name
        {"office", InterfaceFamily::adapter, false},
        {"enp3s0.20", InterfaceFamily::vlan, false}, // not listed, not a helper name
        {"enp3s0.20", InterfaceFamily::adapter, true},
        {"vlan3", InterfaceFamily::vlan, true},
        {"vlan7", InterfaceFamily::vlan, true}, // gone from the store: its "does not exist" step answers
        {"vlan7", InterfaceFamily::adapter, false},
        {"vlan1000", InterfaceFamily::vlan, false},
        {"enx00e04c6800011", InterfaceFamily::adapter, false},
        {"-e", InterfaceFamily::adapter, false},
        {"a/b", InterfaceFamily::adapter, false},
        {"a b", InterfaceFamily::vlan, false},
        {".hidden", InterfaceFamily::adapter, false},
        {"", InterfaceFamily::adapter, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isValidInterfaceName(c.name, c.family, storeVLANs), c.valid)
            << c.name << (c.family == InterfaceFamily::vlan ? " as a VLAN" : " as an adapter");
    // A store name that is not a valid interface name gives it no standing.
    const std::vector<std::string> oddStore{"-e", "a b"};
    EXPECT_FALSE(isValidInterfaceName("-e", InterfaceFamily::vlan, oddStore));
    EXPECT_FALSE(isValidInterfaceName("a b", InterfaceFamily::vlan, oddStore));
}

} // namespace
} // namespace qen
