#pragma once
// What the helper reads from the standard output of `ifconfig <interface>`. Pure
// text functions: they never run the tool and accept any text.

#include <optional>
#include <string>
#include <string_view>

namespace qen {

// The interface's active MAC: the word after the first "\tether " (or, when there is
// none, the first " ether "), up to white space, lower-cased. Nothing when there is no
// such line, when the word is not six pairs of hexadecimal digits joined by ":", or
// when it is the placeholder 02:00:00:00:00:00.
std::optional<std::string> parseActiveMAC(std::string_view output);

// The name after the first "parent interface: ", up to white space, when it is an
// interface name (netconfig/InterfaceNames.h); nothing otherwise.
std::optional<std::string> parseParentInterface(std::string_view output);

// Whether the output reports "status: inactive" (no link).
bool reportsInactiveStatus(std::string_view output);

} // namespace qen
