#pragma once
// Reads the system's interface registry (SystemPaths::interfaceRegistry(), a
// property list in either encoding) into SystemInterfaceRecords, and classifies
// them. Stateless; the file is read afresh on every call.

#include "dhcpguard/SystemInterfaceRecord.h"
#include "platform/fs/PropertyList.h"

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
