#pragma once
// Temporary IPv4 addresses: an extra address put on an Ethernet or VLAN interface
// directly in the kernel, beside the ones it has. The network service configuration
// is not touched; the address goes away when it is removed, when the link goes or
// at restart.
//
// Runs on the work queue; every kernel request uses a socket of its own.

#include "ifaces/AdapterNames.h"
#include "protocol/Event.h"
#include "protocol/IPv4.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qen {

// Adds address/prefix to the interface, with the broadcast address only for
// prefixes up to 30. Throws SystemError: EINVAL for a name that is not an interface
// name (netconfig/InterfaceNames.h) or a prefix outside 8–32, otherwise the kernel's error (EEXIST,
// ENODEV for an unknown interface, EIO when no socket can be opened).
void addInterfaceAlias(const std::string& bsdName, IPv4Address address, int64_t prefix);

// Removes the address from the interface. Throws SystemError as above
// (EADDRNOTAVAIL when the interface does not carry it).
void removeInterfaceAlias(const std::string& bsdName, IPv4Address address);

// The names of all interfaces that carry the address, in the order the system lists
// its addresses; empty when that list cannot be read.
std::vector<std::string> interfacesWithAddress(IPv4Address address);

// The request addTempAddress as a whole: checks the name (ifaces/AdapterNames.h, asking
// `links`), the address text and the prefix (8–30 or 32), refuses an address that any interface already
// carries, adds it and returns the event to record. Throws HelperError "Invalid interface or address." or the
// address-in-use text, or the SystemError of the kernel request.
HelperEvent addTempAddress(const LinkTypes& links, const std::string& bsdName, const std::string& address,
                           int64_t prefix);

// The request removeTempAddress as a whole: checks the name (as above) and the address text,
// removes the address when this interface carries it (otherwise nothing, and the event
// says "Temporary IP <a> was not on <if>, nothing removed")
// and returns the event to record. Throws HelperError "Invalid interface or
// address." or the SystemError of the kernel request.
HelperEvent removeTempAddress(const LinkTypes& links, const std::string& bsdName, const std::string& address);

} // namespace qen
