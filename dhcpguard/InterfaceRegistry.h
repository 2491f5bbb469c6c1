#pragma once
// Reads the system's interface registry (SystemPaths::interfaceRegistry(), a
// property list in either encoding) into SystemInterfaceRecords, or, where there is
// no such file, makes the records from the kernel's interfaces in sysfs; and
// classifies them. Stateless; everything is read afresh on every call.

#include "dhcpguard/SystemInterfaceRecord.h"
#include "platform/fs/PropertyList.h"
#include "platform/net/SysfsInterfaces.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qen {

// The records in the order of the registry's "Interfaces" array. Never fails: a
// missing or unreadable file, bytes that are not a property list, or a top level
// of another shape give no records; entries without a string "BSD Name" are
// skipped. Nothing is de-duplicated.
std::vector<SystemInterfaceRecord> readSystemInterfaces(const std::filesystem::path& registry);
// The same from a parsed registry.
std::vector<SystemInterfaceRecord> systemInterfacesFrom(const PropertyList& registry);

// The record of one kernel interface, made so that classifyInterface() judges it as
// the registry's entry of such an interface would be judged: a wireless link is
// "IEEE80211"; a USB device's IDs and product string are the record's USB fields; the
// MAC is the permanent address where the kernel gave one, else the current one; the
// I/O path is the device's sysfs path with "USBDeviceNCM" added for a USB gadget and
// "ThunderboltIP" for Thunderbolt networking; built in means neither USB nor Thunderbolt.
SystemInterfaceRecord recordFromSysfs(const SysfsInterface& interface);

// What the guard judges by: the registry file when it exists (whatever it holds, even
// nothing usable), otherwise one record per kernel interface in /sys, with the permanent
// addresses the kernel knows. Never fails; what cannot be read is left out.
std::vector<SystemInterfaceRecord> interfaceRecords(const std::filesystem::path& registry);
// The same with the interfaces of another sysfs tree and permanent addresses from
// `permanentAddress` (none when it is empty).
std::vector<SystemInterfaceRecord> interfaceRecords(const std::filesystem::path& registry,
                                                    const std::filesystem::path& sysfsRoot,
                                                    const PermanentAddressLookup& permanentAddress = {});

// First match wins: Wi-Fi type; a USB device-port path; a Thunderbolt IP path; an
// Apple iPhone or iPad; anything else. Case-sensitive throughout.
InterfaceKind classifyInterface(const SystemInterfaceRecord& record);
// macUSBPort, thunderboltBridge and mobileDevice.
bool isVirtualKind(InterfaceKind kind);

// Whether the service on `bsdName` named `serviceName` sits on a virtual
// interface: by the first record of that BSD name, by the BSD-name prefixes
// "anpi", "anri" and "bridge", or by a service name that mentions an iPhone, an
// iPad or Thunderbolt Bridge (in any letter case).
bool isVirtualInterface(const std::optional<std::string>& bsdName, std::string_view serviceName,
                        const std::vector<SystemInterfaceRecord>& records);

} // namespace qen
