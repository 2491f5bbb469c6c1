#include "platform/net/SysfsInterfaces.h"

#include "testsupport/FakeSysfs.h"
#include "testsupport/ScratchNamespace.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/mount.h>
#include <sys/stat.h>

namespace qen {

inline void PrintTo(const SysfsInterface& interface, std::ostream* out) {
    *out << '{' << interface.name << " kind " << static_cast<int>(interface.kind) << " address "
         << interface.address.value_or("-") << (interface.addressIsPermanent ? " permanent" : "")
         << " device " << interface.devicePath.value_or("-") << " driver " << interface.driver.value_or("-");
    if (interface.usb)
        *out << " usb " << interface.usb->vendorID.value_or(-1) << ':'
             << interface.usb->productID.value_or(-1) << ' ' << interface.usb->product.value_or("-");
    *out << (interface.usbGadget ? " gadget" : "") << (interface.thunderbolt ? " thunderbolt" : "") << '}';
}

namespace {

using testing::FakeSysfs;

constexpr const char* phoneInterface = "devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.2";
constexpr const char* phoneDevice = "devices/pci0000:00/0000:00:14.0/usb1/1-2";

void addTetheredPhone(const FakeSysfs& sysfs, const std::string& name = "eth1") {
    sysfs.addUSBDevice(phoneDevice, "05ac", "12a8", "iPhone");
    sysfs.addDevice(phoneInterface, "usb", "ipheth");
    sysfs.write(sysfs.addInterface(name, phoneInterface) / "address", "9A:01:02:03:04:05\n");
}

std::optional<SysfsInterface> find(const std::vector<SysfsInterface>& interfaces, const std::string& name) {
    for (const auto& interface : interfaces)
        if (interface.name == name) return interface;
    return std::nullopt;
}

std::vector<std::string> namesOf(const std::vector<SysfsInterface>& interfaces) {
    std::vector<std::string> names;
    for (const auto& interface : interfaces)
        names.push_back(interface.name);
    return names;
}

TEST(SysfsInterfacesTest, ReadsATetheredPhoneFromTheUSBDeviceAboveItsInterface) {
    FakeSysfs sysfs;
    addTetheredPhone(sysfs);
    SysfsInterface expected;
    expected.name = "eth1";
    expected.kind = SysfsLinkKind::ethernet;
    expected.address = "9a:01:02:03:04:05";
    expected.addressIsPermanent = true;
    expected.devicePath = "/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.2";
    expected.driver = "ipheth";
    expected.usb = SysfsUSBDevice{0x05ac, 0x12a8, "iPhone"};
    EXPECT_EQ(readSysfsInterfaces(sysfs.root()), std::vector{expected});
}

TEST(SysfsInterfacesTest, ListsOnlyEthernetFramedLinksSortedByName) {
    FakeSysfs sysfs;
    sysfs.addDevice("devices/pci0000:00/0000:00:03.0/virtio2", "virtio", "virtio_net");
    sysfs.addInterface("eth0", "devices/pci0000:00/0000:00:03.0/virtio2");
    sysfs.addInterface("br0", std::nullopt, "DEVTYPE=bridge\n");
    sysfs.addInterface("lo", std::nullopt, "", "772");
    sysfs.addInterface("tun0", std::nullopt, "", "65534");
    auto tap = sysfs.addInterface("tap0", std::nullopt);
    sysfs.write(tap / "tun_flags", "0x1002\n");
    sysfs.addInterface("vxlan0", std::nullopt, "DEVTYPE=vxlan\n");
    sysfs.addInterface("garbled", std::nullopt, "", "ether");
    auto untyped = sysfs.addInterface("untyped", std::nullopt);
    std::filesystem::remove(sysfs.root() / untyped / "type");
    // An entry that leads out of the root is not followed.
    sysfs.rawLink("class/net/escape", "/sys/class/net/lo");

    EXPECT_EQ(namesOf(readSysfsInterfaces(sysfs.root())), (std::vector<std::string>{"br0", "eth0"}));
}

TEST(SysfsInterfacesTest, TellsTheKindFromWhatTheKernelAttaches) {
    const struct {
        const char* name;
        std::function<void(const FakeSysfs&)> build;
        SysfsLinkKind expected;
    } cases[] = {
        {"phy80211 link",
         [](const FakeSysfs& sysfs) {
             const std::string card = "devices/pci0000:00/0000:00:1c.0/0000:02:00.0";
             sysfs.addDevice(card, "pci", "iwlwifi");
             sysfs.addDevice(card + "/ieee80211/phy0");
             auto directory = sysfs.addInterface("x", card);
             sysfs.link(directory / "phy80211", card + "/ieee80211/phy0");
         },
         SysfsLinkKind::wireless},
        {"wireless group",
         [](const FakeSysfs& sysfs) {
             auto directory = sysfs.addInterface("x", std::nullopt);
             std::filesystem::create_directories(sysfs.root() / directory / "wireless");
         },
         SysfsLinkKind::wireless},
        {"wlan device type",
         [](const FakeSysfs& sysfs) { sysfs.addInterface("x", std::nullopt, "DEVTYPE=wlan\n"); },
         SysfsLinkKind::wireless},
        {"bridge directory",
         [](const FakeSysfs& sysfs) {
             auto directory = sysfs.addInterface("x", std::nullopt);
             std::filesystem::create_directories(sysfs.root() / directory / "bridge");
         },
         SysfsLinkKind::bridge},
        {"bridge device type",
         [](const FakeSysfs& sysfs) { sysfs.addInterface("x", std::nullopt, "DEVTYPE=bridge\n"); },
         SysfsLinkKind::bridge},
        {"vlan device type",
         [](const FakeSysfs& sysfs) { sysfs.addInterface("x", std::nullopt, "DEVTYPE=vlan\n"); },
         SysfsLinkKind::vlan},
        {"veth", [](const FakeSysfs& sysfs) { sysfs.addInterface("x", std::nullopt); },
         SysfsLinkKind::ethernet},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSysfs sysfs;
        c.build(sysfs);
        auto interfaces = readSysfsInterfaces(sysfs.root());
        ASSERT_EQ(interfaces.size(), 1u);
        EXPECT_EQ(interfaces[0].kind, c.expected);
    }
}

TEST(SysfsInterfacesTest, RecognisesUSBGadgetsAndThunderboltNetworking) {
    const struct {
        const char* name;
        std::function<void(const FakeSysfs&)> build;
        bool gadget;
        bool thunderbolt;
    } cases[] = {
        {"configfs function below gadget.0",
         [](const FakeSysfs& sysfs) {
             sysfs.addDevice("devices/platform/soc/fe980000.usb/gadget.0");
             sysfs.addInterface("usb0", "devices/platform/soc/fe980000.usb/gadget.0");
         },
         true, false},
        {"g_ether below gadget",
         [](const FakeSysfs& sysfs) {
             sysfs.addDevice("devices/platform/musb-hdrc.0/gadget");
             sysfs.addInterface("usb0", "devices/platform/musb-hdrc.0/gadget");
         },
         true, false},
        {"gadget device type",
         [](const FakeSysfs& sysfs) {
             sysfs.addDevice("devices/platform/dwc3.0.auto/udc-core");
             sysfs.addInterface("usb0", "devices/platform/dwc3.0.auto/udc-core", "DEVTYPE=gadget\n");
         },
         true, false},
        {"gadget bus",
         [](const FakeSysfs& sysfs) {
             sysfs.addDevice("devices/platform/dwc3.0.auto/function0", "gadget");
             sysfs.addInterface("usb0", "devices/platform/dwc3.0.auto/function0");
         },
         true, false},
        {"a name like a gadget is not one",
         [](const FakeSysfs& sysfs) {
             sysfs.addDevice("devices/platform/gadgets/gadget.x");
             sysfs.addInterface("usb0", "devices/platform/gadgets/gadget.x");
         },
         false, false},
        {"thunderbolt-net",
         [](const FakeSysfs& sysfs) {
             const std::string service = "devices/pci0000:00/0000:00:0d.2/domain0/0-0/0-1/0-1.0";
             sysfs.addDevice(service, "thunderbolt", "thunderbolt-net");
             sysfs.addInterface("thunderbolt0", service);
         },
         false, true},
        {"PCI adapter",
         [](const FakeSysfs& sysfs) {
             sysfs.addDevice("devices/pci0000:00/0000:03:00.0", "pci", "e1000e");
             sysfs.addInterface("enp3s0", "devices/pci0000:00/0000:03:00.0");
         },
         false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSysfs sysfs;
        c.build(sysfs);
        auto interfaces = readSysfsInterfaces(sysfs.root());
        ASSERT_EQ(interfaces.size(), 1u);
        EXPECT_EQ(interfaces[0].usbGadget, c.gadget);
        EXPECT_EQ(interfaces[0].thunderbolt, c.thunderbolt);
        EXPECT_FALSE(interfaces[0].usb);
    }
}

TEST(SysfsInterfacesTest, LeavesOutWhatCannotBeRead) {
    const struct {
        const char* name;
        std::function<void(const FakeSysfs&)> spoil;
        std::function<void(const SysfsInterface&)> check;
    } cases[] = {
        {"no address",
         [](const FakeSysfs& sysfs) {
             std::filesystem::remove(sysfs.root() / phoneInterface / "net/eth1/address");
         },
         [](const SysfsInterface& interface) { EXPECT_FALSE(interface.address); }},
        {"an address that is a FIFO",
         [](const FakeSysfs& sysfs) {
             const auto path = sysfs.root() / phoneInterface / "net/eth1/address";
             std::filesystem::remove(path);
             ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
         },
         [](const SysfsInterface& interface) { EXPECT_FALSE(interface.address); }},
        {"an address longer than a page",
         [](const FakeSysfs& sysfs) {
             sysfs.write(std::filesystem::path(phoneInterface) / "net/eth1/address", std::string(5000, 'a'));
         },
         [](const SysfsInterface& interface) { EXPECT_FALSE(interface.address); }},
        {"a random address",
         [](const FakeSysfs& sysfs) {
             sysfs.write(std::filesystem::path(phoneInterface) / "net/eth1/addr_assign_type", "1\n");
         },
         [](const SysfsInterface& interface) {
             EXPECT_EQ(interface.address, "9a:01:02:03:04:05");
             EXPECT_FALSE(interface.addressIsPermanent);
         }},
        {"a garbled address assign type",
         [](const FakeSysfs& sysfs) {
             sysfs.write(std::filesystem::path(phoneInterface) / "net/eth1/addr_assign_type", "0x\n");
         },
         [](const SysfsInterface& interface) { EXPECT_FALSE(interface.addressIsPermanent); }},
        {"garbled USB IDs",
         [](const FakeSysfs& sysfs) {
             sysfs.write(std::string(phoneDevice) + "/idVendor", "zz\n");
             sysfs.write(std::string(phoneDevice) + "/idProduct", "112a8\n");
         },
         [](const SysfsInterface& interface) {
             ASSERT_TRUE(interface.usb);
             EXPECT_EQ(*interface.usb, (SysfsUSBDevice{std::nullopt, std::nullopt, "iPhone"}));
         }},
        {"no product string",
         [](const FakeSysfs& sysfs) { std::filesystem::remove(sysfs.root() / phoneDevice / "product"); },
         [](const SysfsInterface& interface) {
             ASSERT_TRUE(interface.usb);
             EXPECT_EQ(*interface.usb, (SysfsUSBDevice{0x05ac, 0x12a8, std::nullopt}));
         }},
        {"a device link out of the root",
         [](const FakeSysfs& sysfs) {
             sysfs.rawLink(std::filesystem::path(phoneInterface) / "net/eth1/device", "/sys/devices/virtual");
         },
         [](const SysfsInterface& interface) {
             EXPECT_FALSE(interface.devicePath);
             EXPECT_FALSE(interface.usb);
         }},
        {"a driver link out of the root",
         [](const FakeSysfs& sysfs) {
             sysfs.rawLink(std::filesystem::path(phoneInterface) / "driver",
                           "../../../../../../../../../../..");
         },
         [](const SysfsInterface& interface) {
             EXPECT_FALSE(interface.driver);
             EXPECT_TRUE(interface.usb);
         }},
        {"a dangling device link",
         [](const FakeSysfs& sysfs) {
             sysfs.rawLink(std::filesystem::path(phoneInterface) / "net/eth1/device", "../../gone");
         },
         [](const SysfsInterface& interface) {
             EXPECT_FALSE(interface.devicePath);
             EXPECT_FALSE(interface.usb);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSysfs sysfs;
        addTetheredPhone(sysfs);
        c.spoil(sysfs);
        auto interfaces = readSysfsInterfaces(sysfs.root());
        ASSERT_EQ(interfaces.size(), 1u);
        c.check(interfaces[0]);
    }
}

TEST(SysfsInterfacesTest, AsksForThePermanentAddressByNameAndIndex) {
    FakeSysfs sysfs;
    addTetheredPhone(sysfs, "eth1");
    auto virtualLink = sysfs.addInterface("veth0", std::nullopt);
    auto noIndex = sysfs.addInterface("veth1", std::nullopt);
    std::filesystem::remove(sysfs.root() / noIndex / "ifindex");
    sysfs.write(virtualLink / "ifindex", "17\n");

    std::vector<std::pair<std::string, int>> asked;
    auto interfaces = readSysfsInterfaces(sysfs.root(), [&](const std::string& name, int index) {
        asked.emplace_back(name, index);
        return name == "eth1" ? std::optional<std::string>("00:11:22:33:44:55") : std::nullopt;
    });
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, int>>{{"eth1", 2}, {"veth0", 17}}));
    ASSERT_EQ(interfaces.size(), 3u);
    EXPECT_EQ(interfaces[0].permanentAddress, "00:11:22:33:44:55");
    EXPECT_EQ(interfaces[0].address, "9a:01:02:03:04:05");
    EXPECT_FALSE(interfaces[1].permanentAddress);

    // Without a lookup nobody is asked.
    EXPECT_FALSE(readSysfsInterfaces(sysfs.root())[0].permanentAddress);
}

TEST(SysfsInterfacesTest, ARootWithoutInterfacesGivesNone) {
    FakeSysfs sysfs;
    EXPECT_TRUE(readSysfsInterfaces(sysfs.root()).empty());
    EXPECT_TRUE(readSysfsInterfaces(sysfs.root() / "missing").empty());
    sysfs.write("class/net", "not a directory\n");
    EXPECT_TRUE(readSysfsInterfaces(sysfs.root()).empty());
}

// The real kernel: sysfs mounted afresh inside a namespace of the test's own, on a thread
// that has a mount namespace of its own, so nobody else sees the mount.
TEST(SysfsInterfacesTest, ReadsTheKernelsOwnSysfsInANamespace) {
    testing::ScratchNamespace lab("sysfs");
    lab.ip({"link", "add", "en0", "type", "veth", "peer", "name", "en1"});
    lab.ip({"link", "add", "br0", "type", "bridge"});
    lab.ip({"tuntap", "add", "dev", "tap0", "mode", "tap"});
    lab.ip({"tuntap", "add", "dev", "tun0", "mode", "tun"});
    const std::string bridgeMAC = "02:11:22:33:44:55";
    lab.ip({"link", "set", "br0", "address", bridgeMAC});

    FakeSysfs mountPoint; // only an empty directory here
    std::vector<SysfsInterface> interfaces;
    std::string failure;
    lab.run([&] {
        if (::unshare(CLONE_NEWNS) != 0) return void(failure = "unshare");
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return void(failure = "private");
        if (::mount("sysfs", mountPoint.root().c_str(), "sysfs", MS_RDONLY, nullptr) != 0)
            return void(failure = "mount sysfs");
        interfaces = readSysfsInterfaces(mountPoint.root(), kernelPermanentAddress);
        ::umount2(mountPoint.root().c_str(), MNT_DETACH);
        const int index = static_cast<int>(::if_nametoindex("en0"));
        if (index <= 0) return void(failure = "no en0");
        // A veth has no hardware, so no permanent address; and an index that is not the
        // link's (a sysfs of another namespace) is never taken for it.
        if (kernelPermanentAddress("en0", index)) failure = "en0 has a permanent address";
        if (kernelPermanentAddress("en0", index + 100)) failure = "another index was answered";
        if (kernelPermanentAddress("no-such-link", index)) failure = "a missing link was answered";
    });
    ASSERT_EQ(failure, "");

    EXPECT_EQ(namesOf(interfaces), (std::vector<std::string>{"br0", "en0", "en1"}));
    auto veth = find(interfaces, "en0");
    ASSERT_TRUE(veth);
    EXPECT_EQ(veth->kind, SysfsLinkKind::ethernet);
    EXPECT_FALSE(veth->devicePath);
    EXPECT_FALSE(veth->usb);
    EXPECT_TRUE(veth->address && veth->address->size() == 17);
    EXPECT_FALSE(veth->addressIsPermanent); // veth makes up its address
    EXPECT_FALSE(veth->permanentAddress);
    auto bridge = find(interfaces, "br0");
    ASSERT_TRUE(bridge);
    EXPECT_EQ(bridge->kind, SysfsLinkKind::bridge);
    EXPECT_EQ(bridge->address, bridgeMAC);
}

} // namespace
} // namespace qen
