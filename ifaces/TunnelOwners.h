#pragma once
// Which process, and which VPN connection, stands behind each tunnel interface.

#include "platform/net/TunnelHolders.h"
#include "platform/process/ToolPaths.h"
#include "protocol/TunnelOwner.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qen {

// Configuration files above this size are not read for a connection name.
inline constexpr std::size_t maxTunnelConfigurationBytes = 1'999'999;

// Every tunnel interface held by a process, described, sorted by interface name in
// byte order (so tun10 comes before tun2). Never throws: missing information leaves
// a field empty or absent. Runs ps once per owner and lsof once more for each owner
// whose configuration path is relative.
std::vector<TunnelOwner> listTunnelOwners(const ToolPaths& tools);

// The owners from a scan: the first holder of each interface owns it; sorted by interface.
std::vector<TunnelHolder> firstHolders(const std::vector<TunnelHolder>& holders);

// The holders from lsof's field output (`-F pn`): "n" lines naming a utun control
// socket with "unit N" (N ≥ 1) give utun(N-1) for the process of the last valid "p" line.
// In lsof's order, one pair per line; firstHolders() picks the owners.
std::vector<TunnelHolder> tunnelHoldersFromLsof(std::string_view output);

// The text after "n" of the first "n" line of lsof's `-d cwd -F n` output.
std::optional<std::string> workingDirectoryFromLsof(std::string_view output);

// The element after the first "--config" of the full argument list (argv[0] included).
std::optional<std::string> configurationPath(const std::vector<std::string>& arguments);

// The VPN connection's name: a "#viscosity name" line of the configuration text, then a
// ".tblk" folder in the path, then the file's base name unless it is config or client.
std::optional<std::string> connectionName(const std::optional<std::string>& path,
                                          const std::optional<std::string>& text);

} // namespace qen
