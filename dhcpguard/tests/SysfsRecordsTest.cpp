#include "dhcpguard/InterfaceRegistry.h"
#include "platform/fs/Files.h"
#include "testsupport/FakeSysfs.h"
#include "testsupport/NetprefsTestSupport.h"

#include <functional>
#include <gtest/gtest.h>

namespace qen {
namespace {

using testing::FakeSysfs;
using Dictionary = PropertyList::Dictionary;

const char* kindName(InterfaceKind kind) {
    switch (kind) {
    case InterfaceKind::wifi:
        return "wifi";
    case InterfaceKind::macUSBPort:
        return "macUSBPort";
    case InterfaceKind::thunderboltBridge:
        return "thunderboltBridge";
    case InterfaceKind::mobileDevice:
        return "mobileDevice";
    case InterfaceKind::other:
        return "other";
    }
    return "?";
}

// A USB network interface the way usbnet drivers hang it: on the USB interface
// (…/usbB/B-P/B-P:1.0), below the USB device that carries the IDs.
void addUSBNetwork(const FakeSysfs& sysfs, const std::string& name, const std::string& driver,
                   const std::string& vendorID, const std::string& productID,
                   const std::optional<std::string>& product) {
    const std::string device = "devices/pci0000:00/0000:00:14.0/usb1/1-3";
    sysfs.addUSBDevice(device, vendorID, productID, product);
    sysfs.addDevice(device + "/1-3:1.0", "usb", driver);
    sysfs.addInterface(name, device + "/1-3:1.0");
}

void addPCIAdapter(const FakeSysfs& sysfs, const std::string& name, const std::string& driver) {
    const std::string device = "devices/pci0000:00/0000:00:1c.0/0000:03:00.0";
    sysfs.addDevice(device, "pci", driver);
    sysfs.addInterface(name, device);
}

TEST(SysfsRecordsTest, ClassifiesEachKindOfKernelInterface) {
    const struct {
        const char* name;
        std::function<void(const FakeSysfs&)> build;
        std::string interface;
        std::string interfaceType;
        InterfaceKind kind;
        bool builtIn;
    } cases[] = {
        {"iPhone tethered over USB",
         [](const FakeSysfs& s) { addUSBNetwork(s, "eth1", "ipheth", "05ac", "12a8", "iPhone"); }, "eth1",
         "Ethernet", InterfaceKind::mobileDevice, false},
        {"iPad tethered over USB",
         [](const FakeSysfs& s) { addUSBNetwork(s, "eth2", "ipheth", "05ac", "12ab", "iPad"); }, "eth2",
         "Ethernet", InterfaceKind::mobileDevice, false},
        {"an Apple device that is no phone",
         [](const FakeSysfs& s) { addUSBNetwork(s, "eth3", "cdc_ether", "05ac", "1402", "iPod"); }, "eth3",
         "Ethernet", InterfaceKind::other, false},
        {"a phone by another vendor",
         [](const FakeSysfs& s) { addUSBNetwork(s, "usb1", "rndis_host", "18d1", "4ee3", "iPhone"); }, "usb1",
         "Ethernet", InterfaceKind::other, false},
        {"plain USB Ethernet adapter",
         [](const FakeSysfs& s) {
             addUSBNetwork(s, "enx00e04c680001", "r8152", "0bda", "8153", "USB 10/100/1000 LAN");
         },
         "enx00e04c680001", "Ethernet", InterfaceKind::other, false},
        {"this machine as a USB gadget",
         [](const FakeSysfs& s) {
             s.addDevice("devices/platform/soc/fe980000.usb/gadget.0");
             s.addInterface("usb0", "devices/platform/soc/fe980000.usb/gadget.0", "DEVTYPE=gadget\n");
         },
         "usb0", "Ethernet", InterfaceKind::macUSBPort, false},
        {"Thunderbolt networking",
         [](const FakeSysfs& s) {
             const std::string service = "devices/pci0000:00/0000:00:0d.2/domain0/0-0/0-1/0-1.0";
             s.addDevice(service, "thunderbolt", "thunderbolt-net");
             s.addInterface("thunderbolt0", service);
         },
         "thunderbolt0", "Ethernet", InterfaceKind::thunderboltBridge, false},
        {"wireless card",
         [](const FakeSysfs& s) {
             addPCIAdapter(s, "wlp2s0", "iwlwifi");
             std::filesystem::create_directories(
                 s.root() / "devices/pci0000:00/0000:00:1c.0/0000:03:00.0/net/wlp2s0/wireless");
         },
         "wlp2s0", "IEEE80211", InterfaceKind::wifi, true},
        {"wireless USB stick",
         [](const FakeSysfs& s) {
             addUSBNetwork(s, "wlx001122334455", "rt2800usb", "148f", "5370", "802.11 n WLAN");
             s.write("devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/net/wlx001122334455/uevent",
                     "DEVTYPE=wlan\nINTERFACE=wlx001122334455\n");
         },
         "wlx001122334455", "IEEE80211", InterfaceKind::wifi, false},
        {"PCI adapter", [](const FakeSysfs& s) { addPCIAdapter(s, "enp3s0", "e1000e"); }, "enp3s0",
         "Ethernet", InterfaceKind::other, true},
        {"virtio adapter",
         [](const FakeSysfs& s) {
             s.addDevice("devices/pci0000:00/0000:00:03.0/virtio2", "virtio", "virtio_net");
             s.addInterface("eth0", "devices/pci0000:00/0000:00:03.0/virtio2");
         },
         "eth0", "Ethernet", InterfaceKind::other, true},
        {"veth", [](const FakeSysfs& s) { s.addInterface("veth0", std::nullopt); }, "veth0", "Ethernet",
         InterfaceKind::other, true},
        {"bridge", [](const FakeSysfs& s) { s.addInterface("br0", std::nullopt, "DEVTYPE=bridge\n"); }, "br0",
         "Bridge", InterfaceKind::other, true},
        {"VLAN", [](const FakeSysfs& s) { s.addInterface("enp3s0.10", std::nullopt, "DEVTYPE=vlan\n"); },
         "enp3s0.10", "VLAN", InterfaceKind::other, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSysfs sysfs;
        c.build(sysfs);
        auto records = interfaceRecords(sysfs.root() / "no-registry.plist", sysfs.root());
        ASSERT_EQ(records.size(), 1u);
        const auto& record = records[0];
        EXPECT_EQ(record.bsdName, c.interface);
        EXPECT_EQ(record.name, c.interface);
        EXPECT_EQ(record.interfaceType, c.interfaceType);
        EXPECT_EQ(record.builtIn, c.builtIn);
        EXPECT_STREQ(kindName(classifyInterface(record)), kindName(c.kind));
        // A service of the name the system gives a new adapter's profile is judged by
        // the record alone.
        EXPECT_EQ(isVirtualInterface(c.interface, "Wired connection 1", records), isVirtualKind(c.kind));
    }
}

TEST(SysfsRecordsTest, CarriesTheUSBDevicesFactsAndTheAddress) {
    FakeSysfs sysfs;
    addUSBNetwork(sysfs, "eth1", "ipheth", "05ac", "12a8", "iPhone");
    sysfs.write("devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/net/eth1/address", "9A:01:02:03:04:0B\n");
    SystemInterfaceRecord expected{"eth1",
                                   "9a:01:02:03:04:0b",
                                   false,
                                   "Ethernet",
                                   "eth1",
                                   0x05ac,
                                   0x12a8,
                                   "iPhone",
                                   "/devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0"};
    EXPECT_EQ(interfaceRecords(sysfs.root() / "none.plist", sysfs.root()), std::vector{expected});
}

TEST(SysfsRecordsTest, TheMACIsThePermanentAddressWhereTheKernelKnowsIt) {
    FakeSysfs sysfs;
    addPCIAdapter(sysfs, "enp3s0", "e1000e");
    sysfs.write("devices/pci0000:00/0000:00:1c.0/0000:03:00.0/net/enp3s0/address", "5a:00:00:00:00:09\n");
    sysfs.write("devices/pci0000:00/0000:00:1c.0/0000:03:00.0/net/enp3s0/addr_assign_type", "3\n");
    sysfs.addInterface("veth0", std::nullopt);
    auto records =
        interfaceRecords(sysfs.root() / "none.plist", sysfs.root(), [](const std::string& name, int) {
            return name == "enp3s0" ? std::optional<std::string>("00:1b:21:0a:0b:0c") : std::nullopt;
        });
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].mac, "00:1b:21:0a:0b:0c");
    EXPECT_EQ(records[1].mac, "02:00:00:00:00:01");
}

TEST(SysfsRecordsTest, LoopbackAndTunnelsHaveNoRecord) {
    FakeSysfs sysfs;
    sysfs.addInterface("lo", std::nullopt, "", "772");
    sysfs.addInterface("tun0", std::nullopt, "", "65534");
    sysfs.write(sysfs.addInterface("tap0", std::nullopt) / "tun_flags", "0x1002\n");
    EXPECT_TRUE(interfaceRecords(sysfs.root() / "none.plist", sysfs.root()).empty());
}

TEST(SysfsRecordsTest, TheRegistryFileWinsWheneverItExists) {
    netprefs_testing::TempRoot root;
    const auto registry = root.paths().interfaceRegistry();
    FakeSysfs sysfs;
    addUSBNetwork(sysfs, "eth1", "ipheth", "05ac", "12a8", "iPhone");
    ASSERT_EQ(interfaceRecords(registry, sysfs.root()).size(), 1u);

    files::ensureDirectory(registry.parent_path());
    files::writeAtomically(
        registry,
        PropertyList(Dictionary{{"Interfaces", PropertyList::Array{Dictionary{{"BSD Name", "en7"}}}}})
            .encode(PropertyList::Encoding::xml));
    auto records = interfaceRecords(registry, sysfs.root());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].bsdName, "en7");

    // Even a file that yields nothing is the answer: the kernel is not asked.
    files::writeAtomically(registry, "not a property list");
    EXPECT_TRUE(interfaceRecords(registry, sysfs.root()).empty());
}

} // namespace
} // namespace qen
