#pragma once
// One entry of the system's interface registry, and what kind of interface it
// describes. The DHCP guard asks one question of these: does a service sit on a
// virtual interface (USB-tethered iPhone or iPad, the machine's own USB device
// port, Thunderbolt Bridge) whose whole purpose is to get an address by DHCP?

#include "protocol/Hashing.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace qen {

struct SystemInterfaceRecord {
    std::string bsdName;
    std::optional<std::string> mac; // lower-case hex pairs joined by ":"; "" for empty data
    bool builtIn = false;
    std::string interfaceType; // "IEEE80211", "Ethernet"…; empty when unknown
    std::string name;          // the user-visible name; the BSD name when there is none
    std::optional<std::int64_t> usbVendorID;
    std::optional<std::int64_t> usbProductID;
    std::optional<std::string> usbProduct;
    std::string ioPath; // the I/O registry matching path; empty when unknown
    bool operator==(const SystemInterfaceRecord&) const = default;
};

enum class InterfaceKind { wifi, macUSBPort, thunderboltBridge, mobileDevice, other };

} // namespace qen

template <> struct std::hash<qen::SystemInterfaceRecord> {
    std::size_t operator()(const qen::SystemInterfaceRecord& record) const {
        return qen::hashFields(record.bsdName, record.mac, record.builtIn, record.interfaceType, record.name,
                               record.usbVendorID, record.usbProductID, record.usbProduct, record.ioPath);
    }
};
