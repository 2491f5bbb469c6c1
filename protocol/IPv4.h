#pragma once
// IPv4 addresses and subnets, the one strict dotted-quad parser of the helper and
// the mask arithmetic that validation, the configuration reader and the writer share.

#include "protocol/JsonFwd.h"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace qen {

struct IPv4Address {
    // Host order: in 192.168.1.10 the byte 192 is the most significant one.
    std::uint32_t value = 0;

    // Accepts exactly four decimal pieces of 1 to 3 ASCII digits, each at most 255
    // and without leading zeros, joined by "."; horizontal white space around the
    // whole text is ignored (line breaks are not). Anything else gives nothing.
    static std::optional<IPv4Address> parse(std::string_view text);

    // Dotted form without leading zeros, for example "10.0.0.1".
    std::string text() const;

    auto operator<=>(const IPv4Address&) const = default;
};

// A network and a prefix length as received: nothing is enforced, `network` may
// carry host bits and `prefix` may lie outside 0–32 (see isValidPrefix).
struct IPv4Subnet {
    IPv4Address network;
    std::int64_t prefix = 0;

    // "192.168.1.0/24" (the stored network, not reduced).
    std::string text() const;

    bool operator==(const IPv4Subnet&) const = default;
};

// True for the meaningful prefix lengths 0 to 32. The mask helpers below are only
// defined for these; callers refuse other prefixes before computing with them.
constexpr bool isValidPrefix(std::int64_t prefix) {
    return prefix >= 0 && prefix <= 32;
}

// The mask with `prefix` leading ones. A prefix outside 0–32 is clamped into it,
// so that a caller's mistake gives a wrong mask rather than undefined behaviour.
std::uint32_t maskForPrefix(std::int64_t prefix);
// The prefix of a contiguous mask (0 for 0.0.0.0); nothing for any other mask.
std::optional<std::int64_t> prefixForMask(std::uint32_t mask);
IPv4Address networkAddress(IPv4Address address, std::int64_t prefix);
// Prefix 0 gives 255.255.255.255; prefix 32 gives the network itself.
IPv4Address broadcastAddress(IPv4Address network, std::int64_t prefix);
// The address masked with the subnet's prefix equals the stored network (which is not reduced first).
bool contains(const IPv4Subnet& subnet, IPv4Address address);

// A prefix written as "24", "/24", "+24" or as a dotted contiguous mask; white space
// around it is ignored. Nothing for anything else or a prefix outside 0–32.
std::optional<std::int64_t> parsePrefixOrMask(std::string_view text);

// Coded forms: an address is its dotted text; a subnet is {"network": …, "prefix": …}.
// An address that does not parse fails with the data-corrupted error
// "Invalid IPv4 address: <text>" (Czech when Czech is in force).
void to_json(Json& json, const IPv4Address& address);
void from_json(const Json& json, IPv4Address& address);
void to_json(Json& json, const IPv4Subnet& subnet);
void from_json(const Json& json, IPv4Subnet& subnet);

std::ostream& operator<<(std::ostream& stream, const IPv4Address& address);
std::ostream& operator<<(std::ostream& stream, const IPv4Subnet& subnet);

} // namespace qen

template <> struct std::hash<qen::IPv4Address> {
    std::size_t operator()(const qen::IPv4Address& address) const noexcept {
        return std::hash<std::uint32_t>{}(address.value);
    }
};

template <> struct std::hash<qen::IPv4Subnet> {
    std::size_t operator()(const qen::IPv4Subnet& subnet) const noexcept;
};
