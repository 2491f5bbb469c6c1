#pragma once
// The checks that an advanced scan form passes before any nmap argument is built from it.

#include "protocol/AdvancedScanOptions.h"

#include <string>
#include <string_view>
#include <vector>

namespace qen {

// Every finding, in check order, in the language in force; empty when valid. Never throws.
std::vector<std::string> validationMessages(const AdvancedScanOptions& options);

// Comma-separated ports or "a-b" ranges, 1–5 digits each, every number 1–65535, no blanks.
// The order of a range's ends is not checked.
bool isValidPortList(std::string_view text);

// An interface name (netconfig/InterfaceNames.h), so it never reads as an nmap option.
bool isValidScanInterface(std::string_view name);

} // namespace qen
