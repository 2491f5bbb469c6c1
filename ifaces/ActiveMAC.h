#pragma once
// The MAC address an interface uses at this moment, which may differ from the
// hardware address in the configuration.

#include "platform/process/ToolPaths.h"

#include <optional>
#include <string>

namespace qen {

// Runs `ifconfig <bsdName>` and reads its standard output (parseActiveMAC); the exit
// status is not looked at. Nothing for a name that is not an interface name
// (netconfig/InterfaceNames.h; no tool runs then), a missing or failing tool, an unknown interface or output
// without a usable address. Never throws; blocks while the tool runs.
std::optional<std::string> activeMAC(const ToolPaths& tools, const std::string& bsdName);

} // namespace qen
