#pragma once
// The rule for one nmap target (and one exclusion) that the application may send.

#include <string_view>

namespace qen {

// With spaces and tabs around it removed, the target is non-empty, does not begin
// with "-" (so it can never be read as an option) and has at most 255 characters, and is
// one of: an IPv4 network "a.b.c.d/n" with n from 16 to 32; a range of the last octet
// "a.b.c.d-e"; a dotted-quad IPv4 address; an IPv6 address as inet_pton reads it; or a
// host name (an ASCII letter or digit, then up to 252 letters, digits, "." or "-").
bool isValidScanTarget(std::string_view text);

} // namespace qen
