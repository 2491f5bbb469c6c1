#include "dhcpguard/InterfaceRegistry.h"

#include "platform/fs/Files.h"

#include <cmath>
#include <cstdio>

namespace qen {

namespace {

// The registry belongs to the system and is small; anything far larger is not it.
constexpr std::size_t registrySizeLimit = 16 * 1024 * 1024;

template <typename T> const T* valueOf(const PropertyList& dictionary, std::string_view key) {
    const PropertyList* value = dictionary.find(key);
    return value ? value->as<T>() : nullptr;
}

std::optional<std::string> stringOf(const PropertyList& dictionary, std::string_view key) {
    if (const auto* text = valueOf<std::string>(dictionary, key)) return *text;
    return std::nullopt;
}

// A number of either kind, taken as an integer (a real is cut towards zero).
std::optional<std::int64_t> integerOf(const PropertyList& dictionary, std::string_view key) {
    if (const auto* integer = valueOf<std::int64_t>(dictionary, key)) return *integer;
    if (const auto* real = valueOf<double>(dictionary, key)) {
        // Only values an integer can hold; NaN and the infinities are none.
        if (*real > -9.2e18 && *real < 9.2e18) return static_cast<std::int64_t>(std::trunc(*real));
    }
    return std::nullopt;
}

std::string macText(const PropertyList::Data& bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        if (i) text += ':';
        text += pair;
    }
    return text;
}

std::optional<SystemInterfaceRecord> recordFrom(const PropertyList& entry) {
    auto bsdName = stringOf(entry, "BSD Name");
    if (!bsdName) return std::nullopt;
    static const PropertyList noInfo{PropertyList::Dictionary{}};
    const PropertyList* info = entry.find("SCNetworkInterfaceInfo");
    if (!info || !info->as<PropertyList::Dictionary>()) info = &noInfo;

    SystemInterfaceRecord record;
    record.bsdName = *bsdName;
    if (const auto* mac = valueOf<PropertyList::Data>(entry, "IOMACAddress")) record.mac = macText(*mac);
    if (const auto* builtIn = valueOf<bool>(entry, "IOBuiltin")) record.builtIn = *builtIn;
    record.interfaceType = stringOf(entry, "SCNetworkInterfaceType").value_or("");
    record.name = stringOf(*info, "UserDefinedName").value_or(record.bsdName);
    record.usbVendorID = integerOf(*info, "idVendor");
    record.usbProductID = integerOf(*info, "idProduct");
    record.usbProduct = stringOf(*info, "kUSBProductString");
    record.ioPath = stringOf(entry, "IOPathMatch").value_or("");
    return record;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// ASCII lower case is enough here: the words looked for are ASCII, and no other
// character lower-cases to one of their letters.
std::string asciiLowercase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

} // namespace

std::vector<SystemInterfaceRecord> systemInterfacesFrom(const PropertyList& registry) {
    std::vector<SystemInterfaceRecord> records;
    const auto* interfaces = valueOf<PropertyList::Array>(registry, "Interfaces");
    if (!interfaces) return records;
    for (const auto& entry : *interfaces)
        if (!entry.as<PropertyList::Dictionary>()) return {};
    for (const auto& entry : *interfaces)
        if (auto record = recordFrom(entry)) records.push_back(std::move(*record));
    return records;
}

std::vector<SystemInterfaceRecord> readSystemInterfaces(const std::filesystem::path& registry) {
    auto size = files::fileSize(registry);
    if (!size || static_cast<std::size_t>(*size) > registrySizeLimit) return {};
    auto bytes = files::readFile(registry);
    if (!bytes || bytes->size() > registrySizeLimit) return {};
    try {
        return systemInterfacesFrom(PropertyList::parse(*bytes));
    } catch (const PropertyListError&) {
        return {};
    }
}

SystemInterfaceRecord recordFromSysfs(const SysfsInterface& interface) {
    SystemInterfaceRecord record;
    record.bsdName = interface.name;
    record.mac = interface.permanentAddress ? interface.permanentAddress : interface.address;
    record.builtIn = !interface.usb && !interface.usbGadget && !interface.thunderbolt;
    switch (interface.kind) {
    case SysfsLinkKind::ethernet:
        record.interfaceType = "Ethernet";
        break;
    case SysfsLinkKind::wireless:
        record.interfaceType = "IEEE80211";
        break;
    case SysfsLinkKind::vlan:
        record.interfaceType = "VLAN";
        break;
    case SysfsLinkKind::bridge:
        record.interfaceType = "Bridge";
        break;
    }
    record.name = interface.name;
    if (interface.usb) {
        record.usbVendorID = interface.usb->vendorID;
        record.usbProductID = interface.usb->productID;
        record.usbProduct = interface.usb->product;
    }
    record.ioPath = interface.devicePath.value_or("");
    if (interface.usbGadget) record.ioPath += "/USBDeviceNCM";
    if (interface.thunderbolt) record.ioPath += "/ThunderboltIP";
    return record;
}

std::vector<SystemInterfaceRecord> interfaceRecords(const std::filesystem::path& registry) {
    return interfaceRecords(registry, "/sys", kernelPermanentAddress);
}

std::vector<SystemInterfaceRecord> interfaceRecords(const std::filesystem::path& registry,
                                                    const std::filesystem::path& sysfsRoot,
                                                    const PermanentAddressLookup& permanentAddress) {
    // Only a registry that is certainly absent gives way: one that exists but cannot be
    // read stays the answer, as it always was.
    std::error_code error;
    if (std::filesystem::status(registry, error).type() != std::filesystem::file_type::not_found)
        return readSystemInterfaces(registry);
    std::vector<SystemInterfaceRecord> records;
    for (const auto& interface : readSysfsInterfaces(sysfsRoot, permanentAddress))
        records.push_back(recordFromSysfs(interface));
    return records;
}

InterfaceKind classifyInterface(const SystemInterfaceRecord& record) {
    if (record.interfaceType == "IEEE80211") return InterfaceKind::wifi;
    if (contains(record.ioPath, "USBXDCI") || contains(record.ioPath, "USBDeviceNCM"))
        return InterfaceKind::macUSBPort;
    if (contains(record.ioPath, "ThunderboltIP")) return InterfaceKind::thunderboltBridge;
    constexpr std::int64_t appleUSBVendorID = 0x05AC;
    if (record.usbVendorID == appleUSBVendorID && record.usbProduct &&
        (record.usbProduct->starts_with("iPhone") || record.usbProduct->starts_with("iPad")))
        return InterfaceKind::mobileDevice;
    return InterfaceKind::other;
}

bool isVirtualKind(InterfaceKind kind) {
    return kind == InterfaceKind::macUSBPort || kind == InterfaceKind::thunderboltBridge ||
           kind == InterfaceKind::mobileDevice;
}

bool isVirtualInterface(const std::optional<std::string>& bsdName, std::string_view serviceName,
                        const std::vector<SystemInterfaceRecord>& records) {
    if (bsdName) {
        for (const auto& record : records) {
            if (record.bsdName != *bsdName) continue;
            if (isVirtualKind(classifyInterface(record))) return true;
            break;
        }
        if (bsdName->starts_with("anpi") || bsdName->starts_with("anri") || bsdName->starts_with("bridge"))
            return true;
    }
    const std::string lower = asciiLowercase(serviceName);
    return contains(lower, "iphone") || contains(lower, "ipad") || contains(lower, "thunderbolt bridge");
}

} // namespace qen
