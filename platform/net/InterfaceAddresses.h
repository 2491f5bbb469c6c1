#pragma once
// IPv4 addresses of kernel interfaces: added and removed through rtnetlink
// (RTM_NEWADDR / RTM_DELADDR), listed through getifaddrs. Addresses are 32-bit
// values with the first octet most significant. Every call opens its own socket
// and closes it before returning, so any thread may call.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qen {

// The kernel's index of the interface, or nothing when there is no such interface.
std::optional<unsigned> interfaceIndex(const std::string& bsdName);

// Adds `address`/`prefix` to the interface beside the addresses it already has,
// with `broadcast` when given. Throws SystemError carrying the kernel's error number
// (EEXIST when the interface already has the address, ENODEV for an unknown
// interface, EIO when no netlink socket can be opened or the kernel does not answer).
void addKernelAddress(const std::string& bsdName, uint32_t address, int prefix,
                      std::optional<uint32_t> broadcast);

// Removes `address` (whatever its prefix) from the interface. Throws SystemError as
// above (EADDRNOTAVAIL when the interface does not have it).
void removeKernelAddress(const std::string& bsdName, uint32_t address);

// The names of the interfaces that carry `address`, in the order the system lists
// its interface addresses; empty when the list cannot be read.
std::vector<std::string> interfacesWithIPv4Address(uint32_t address);

struct InterfaceIPv4Address {
    uint32_t address = 0;
    int prefix = 0;
    bool operator==(const InterfaceIPv4Address&) const = default;
};

// The IPv4 addresses the interface carries now, with their prefix lengths; empty for an
// interface without any (or without that name). Throws SystemError("getifaddrs", …)
// when the list cannot be read, so "not there" is never a failure to look.
std::vector<InterfaceIPv4Address> ipv4AddressesOn(const std::string& bsdName);

// Waits until the interface carries `wanted` (address and prefix) or `until` passes;
// true when it does. Woken by the kernel's address notifications, not by polling (when
// no notification socket can be opened, it looks again every 50 ms). Throws as
// ipv4AddressesOn does.
bool waitForIPv4Address(const std::string& bsdName, const InterfaceIPv4Address& wanted,
                        std::chrono::steady_clock::time_point until);

} // namespace qen
