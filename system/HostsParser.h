#pragma once
// Reading hosts-file text into lines. Never fails: whatever is not a recognisable
// entry becomes a raw line.

#include "system/HostsLine.h"

#include <optional>
#include <string_view>
#include <vector>

namespace qen {

// Splits at LF (a CR stays in its line) and recognises each piece; a final LF adds no
// line, but only one empty line at the end is dropped.
std::vector<HostsLine> parseHostsText(std::string_view text);

// The entry on `line`, or nothing when the line is not one: an address (dotted IPv4 or
// IPv6 without a zone) and at least one host name, optionally commented out with
// leading "#" and followed by a "#" comment.
std::optional<HostsEntry> parseHostsLine(std::string_view line);

// Whether `name` is a host name an entry may carry: labels of letters, digits and "_"
// (and "-" after the first character), at most 63 characters each, joined by dots,
// with one optional trailing dot; at most 253 characters in all.
bool isValidHostName(std::string_view name);

} // namespace qen
