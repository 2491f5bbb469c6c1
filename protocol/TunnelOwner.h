#pragma once
// The process behind a utun tunnel interface, as the tunnelOwners reply lists it.

#include "protocol/JsonFwd.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qen {

struct TunnelOwner {
    std::string interface;                     // "utun" followed by a decimal number
    std::int32_t pid = 0;                      // the owning process
    std::string executable;                    // its command name as ps prints it; may be empty
    std::vector<std::string> arguments;        // argv[1] onwards
    std::optional<std::string> connectionName; // the VPN connection's name, when it can be told

    bool operator==(const TunnelOwner&) const = default;
};

// Keys "interface", "pid", "executable", "arguments", "connectionName" (left out when absent).
void to_json(Json& json, const TunnelOwner& owner);
void from_json(const Json& json, TunnelOwner& owner);

} // namespace qen

template <> struct std::hash<qen::TunnelOwner> {
    std::size_t operator()(const qen::TunnelOwner& owner) const noexcept;
};
