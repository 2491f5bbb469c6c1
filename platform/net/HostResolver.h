#pragma once
// The system resolver, as the path diagnostics use it. Addresses are 32-bit values
// with the first octet most significant.

#include <cstdint>
#include <optional>
#include <string>

namespace qen {

// The first IPv4 address that getaddrinfo gives for `host` (family AF_INET, socket
// type SOCK_DGRAM, no flags), or nothing on any error or an empty answer. `host` is
// passed as it is; a text with a NUL byte resolves to nothing.
std::optional<uint32_t> resolveIPv4(const std::string& host);

// The name that the resolver's reverse look-up gives for `address`
// (getnameinfo with NI_NAMEREQD), or nothing when there is none.
std::optional<std::string> reverseName(uint32_t address);

// True when inet_pton accepts `text` as an IPv6 address.
bool isIPv6Literal(const std::string& text);

} // namespace qen
