#include "platform/net/SysfsInterfaces.h"

#include "platform/base/UniqueFd.h"
#include "platform/net/InterfaceAddresses.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/ethtool.h>
#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/sockios.h>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace qen {

namespace {

namespace fs = std::filesystem;

// sysfs attributes are at most a page.
constexpr std::size_t attributeLimit = 4096;

// Device types (uevent DEVTYPE) of links that frame Ethernet but are tunnels, not adapters.
constexpr std::array<std::string_view, 6> tunnelDeviceTypes{"vxlan",  "geneve",    "gretap",
                                                            "erspan", "ip6gretap", "bareudp"};

// One attribute, without its trailing newline. The last component is never followed
// (sysfs attributes are plain files), and anything but a regular file is not read, so a
// tree that is not sysfs cannot make this block.
std::optional<std::string> readAttribute(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) return std::nullopt;
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    std::string text(attributeLimit + 1, '\0');
    std::size_t used = 0;
    while (used < text.size()) {
        ssize_t n = ::read(fd.get(), text.data() + used, text.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    if (used > attributeLimit) return std::nullopt;
    text.resize(used);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

template <typename Integer> std::optional<Integer> parsed(std::string_view text, int base) {
    Integer value{};
    if (text.empty()) return std::nullopt;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<long> decimalAttribute(const fs::path& path) {
    auto text = readAttribute(path);
    return text ? parsed<long>(*text, 10) : std::nullopt;
}

// USB IDs are printed as four hex digits.
std::optional<std::int64_t> usbIDAttribute(const fs::path& path) {
    auto text = readAttribute(path);
    if (!text || text->size() > 4) return std::nullopt;
    auto value = parsed<std::int64_t>(*text, 16);
    return value && *value >= 0 ? value : std::nullopt;
}

bool isInside(const fs::path& path, const fs::path& root) {
    auto [rootEnd, pathAt] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return rootEnd == root.end();
}

// Where `path` leads after every link, when that is inside `root` (canonical itself).
// sysfs links are relative, so a tree of the same shape anywhere resolves inside itself.
std::optional<fs::path> resolvedInside(const fs::path& path, const fs::path& root) {
    std::error_code error;
    fs::path resolved = fs::canonical(path, error);
    if (error || !isInside(resolved, root)) return std::nullopt;
    return resolved;
}

// Whether the entry itself is there, without following it.
bool hasEntry(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

bool isDirectory(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(fs::symlink_status(path, error));
}

std::string deviceTypeOf(const fs::path& interfaceDirectory) {
    auto uevent = readAttribute(interfaceDirectory / "uevent");
    if (!uevent) return {};
    constexpr std::string_view key = "DEVTYPE=";
    std::string_view rest = *uevent;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (line.starts_with(key)) return std::string(line.substr(key.size()));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    }
    return {};
}

std::string lowercase(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// "usb1", "usb12": a USB bus (its root hub) in a device path.
bool isUSBBus(std::string_view component) {
    return component.size() > 3 && component.starts_with("usb") &&
           std::all_of(component.begin() + 3, component.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "gadget" or "gadget.0": the device a USB device controller presents to its host.
bool isGadget(std::string_view component) {
    if (component == "gadget") return true;
    if (!component.starts_with("gadget.") || component.size() == 7) return false;
    return std::all_of(component.begin() + 7, component.end(), [](char c) { return c >= '0' && c <= '9'; });
}

template <typename Test> bool anyComponent(const fs::path& path, Test test) {
    return std::any_of(path.begin(), path.end(), [&](const fs::path& part) { return test(part.native()); });
}

// usbnet drivers hang the interface on the USB interface (…/usb1/1-2/1-2:1.0); the
// device with the IDs is its parent. Drivers that use the USB device itself are read
// there.
SysfsUSBDevice usbDeviceAbove(const fs::path& device, const fs::path& root) {
    for (const fs::path& candidate : {device, device.parent_path()}) {
        if (!isInside(candidate, root) || candidate == root) break;
        if (!hasEntry(candidate / "idVendor")) continue;
        SysfsUSBDevice usb;
        usb.vendorID = usbIDAttribute(candidate / "idVendor");
        usb.productID = usbIDAttribute(candidate / "idProduct");
        usb.product = readAttribute(candidate / "product");
        return usb;
    }
    return {};
}

void readDevice(SysfsInterface& interface, const fs::path& interfaceDirectory, const fs::path& root,
                std::string_view deviceType) {
    interface.usbGadget = deviceType == "gadget";
    if (!hasEntry(interfaceDirectory / "device")) return;
    auto device = resolvedInside(interfaceDirectory / "device", root);
    if (!device) return;
    const fs::path belowRoot = "/" / device->lexically_relative(root);
    interface.devicePath = belowRoot.string();

    std::string subsystem;
    if (auto link = resolvedInside(*device / "subsystem", root)) subsystem = link->filename().string();
    if (auto link = resolvedInside(*device / "driver", root)) interface.driver = link->filename().string();

    if (subsystem == "gadget" || anyComponent(belowRoot, isGadget)) interface.usbGadget = true;
    if (subsystem == "usb" || anyComponent(belowRoot, isUSBBus))
        interface.usb = usbDeviceAbove(*device, root);
    interface.thunderbolt = interface.driver == "thunderbolt-net" || subsystem == "thunderbolt";
}

std::optional<SysfsInterface> readInterface(const fs::path& entry, const fs::path& root,
                                            const PermanentAddressLookup& permanentAddress) {
    auto directory = resolvedInside(entry, root);
    if (!directory) return std::nullopt;
    if (decimalAttribute(*directory / "type") != ARPHRD_ETHER) return std::nullopt;
    if (hasEntry(*directory / "tun_flags")) return std::nullopt;
    const std::string deviceType = deviceTypeOf(*directory);
    if (std::find(tunnelDeviceTypes.begin(), tunnelDeviceTypes.end(), deviceType) != tunnelDeviceTypes.end())
        return std::nullopt;

    SysfsInterface interface;
    interface.name = entry.filename().string();
    if (deviceType == "vlan")
        interface.kind = SysfsLinkKind::vlan;
    else if (deviceType == "bridge" || isDirectory(*directory / "bridge"))
        interface.kind = SysfsLinkKind::bridge;
    else if (deviceType == "wlan" || hasEntry(*directory / "wireless") || hasEntry(*directory / "phy80211"))
        interface.kind = SysfsLinkKind::wireless;

    if (auto address = readAttribute(*directory / "address"); address && !address->empty())
        interface.address = lowercase(std::move(*address));
    interface.addressIsPermanent = decimalAttribute(*directory / "addr_assign_type") == 0;
    if (permanentAddress)
        if (auto index = decimalAttribute(*directory / "ifindex"); index && *index > 0 && *index <= INT32_MAX)
            interface.permanentAddress = permanentAddress(interface.name, static_cast<int>(*index));
    readDevice(interface, *directory, root, deviceType);
    return interface;
}

} // namespace

std::optional<std::string> kernelPermanentAddress(const std::string& name, int index) {
    if (interfaceIndex(name) != static_cast<unsigned>(index)) return std::nullopt;
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::nullopt;
    ifreq interfaceRequest{};
    std::memcpy(interfaceRequest.ifr_name, name.data(), name.size());
    // The request is a header followed by room for the address.
    alignas(ethtool_perm_addr) unsigned char request[sizeof(ethtool_perm_addr) + MAX_ADDR_LEN]{};
    const ethtool_perm_addr header{ETHTOOL_GPERMADDR, MAX_ADDR_LEN};
    std::memcpy(request, &header, sizeof header);
    interfaceRequest.ifr_data = reinterpret_cast<char*>(request);
    if (::ioctl(fd.get(), SIOCETHTOOL, &interfaceRequest) != 0) return std::nullopt;
    ethtool_perm_addr answer{};
    std::memcpy(&answer, request, sizeof answer);
    if (answer.size == 0 || answer.size > MAX_ADDR_LEN) return std::nullopt;
    const unsigned char* bytes = request + sizeof(ethtool_perm_addr);
    if (std::all_of(bytes, bytes + answer.size, [](unsigned char byte) { return byte == 0; }))
        return std::nullopt;
    std::string text;
    for (std::size_t i = 0; i < answer.size; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        if (i) text += ':';
        text += pair;
    }
    return text;
}

std::vector<SysfsInterface> readSysfsInterfaces(const fs::path& sysfsRoot,
                                                const PermanentAddressLookup& permanentAddress) {
    std::vector<SysfsInterface> interfaces;
    std::error_code error;
    const fs::path root = fs::canonical(sysfsRoot, error);
    if (error) return interfaces;
    fs::directory_iterator entries(root / "class" / "net", error);
    if (error) return interfaces;
    for (auto end = fs::directory_iterator(); entries != end; entries.increment(error)) {
        if (error) break;
        if (auto interface = readInterface(entries->path(), root, permanentAddress))
            interfaces.push_back(std::move(*interface));
    }
    std::sort(interfaces.begin(), interfaces.end(),
              [](const SysfsInterface& a, const SysfsInterface& b) { return a.name < b.name; });
    return interfaces;
}

} // namespace qen
