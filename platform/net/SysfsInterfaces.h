#pragma once
// The machine's network interfaces as sysfs describes them: plain facts, one entry per
// Ethernet-framed interface, for the code that tells adapters, tethered phones and USB
// or Thunderbolt networking apart. sysfs shows the network namespace it was mounted in;
// its root is a parameter, so a tree of the same shape anywhere reads the same way.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qen {

enum class SysfsLinkKind { ethernet, wireless, vlan, bridge };

// The USB device (not the USB interface) that a host-side USB network interface sits on.
struct SysfsUSBDevice {
    std::optional<std::int64_t> vendorID;  // idVendor
    std::optional<std::int64_t> productID; // idProduct
    std::optional<std::string> product;    // the device's product string
    bool operator==(const SysfsUSBDevice&) const = default;
};

struct SysfsInterface {
    std::string name;
    SysfsLinkKind kind = SysfsLinkKind::ethernet;
    std::optional<std::string> address; // lower-case hex pairs joined by ":"
    // The address is the one the hardware came with (addr_assign_type 0), not one
    // chosen at random or set by someone.
    bool addressIsPermanent = false;
    // The address the hardware came with, when asked for and the kernel knows one.
    std::optional<std::string> permanentAddress;
    // Where `device` leads, below the root ("/devices/pci0000:00/…"); none for
    // software links such as veth and bridges.
    std::optional<std::string> devicePath;
    std::optional<std::string> driver; // the device's driver, e.g. "ipheth"
    std::optional<SysfsUSBDevice> usb; // present when the device is on a USB bus
    bool usbGadget = false;            // this machine is the USB device (g_ether, NCM/ECM functions)
    bool thunderbolt = false;          // Thunderbolt networking (thunderbolt-net)
    bool operator==(const SysfsInterface&) const = default;
};

// The permanent address of the interface `name` whose index is `index`, or nothing.
using PermanentAddressLookup = std::function<std::optional<std::string>(const std::string& name, int index)>;

// Asks the kernel (the ethtool permanent-address request), in the calling thread's network
// namespace, for the address the hardware of `name` came with. Nothing when the link's
// index there is not `index` (a sysfs of another namespace), when the kernel cannot tell,
// or when the address is all zeros (software links have none). Never throws.
std::optional<std::string> kernelPermanentAddress(const std::string& name, int index);

// Every interface under `<sysfsRoot>/class/net` that carries Ethernet frames (type 1),
// sorted by name. Loopback, tun/tap and the tunnel kinds that merely frame Ethernet are
// left out. Links are followed only while they stay inside the root. Never throws and
// never blocks: an interface whose entry or type cannot be read is left out, and any
// other fact that cannot be read is absent. `permanentAddress`, when given, is asked
// for each interface whose index sysfs gives.
std::vector<SysfsInterface> readSysfsInterfaces(const std::filesystem::path& sysfsRoot = "/sys",
                                                const PermanentAddressLookup& permanentAddress = {});

} // namespace qen
