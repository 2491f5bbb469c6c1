#pragma once
// Interface names as a Linux machine gives them (eth0, enp3s0, enx00e04c680001,
// wlp2s0, enp3s0.10) and the two families the configuration requests tell apart:
// VLANs and the adapters they sit on. A name that passes can never be read as a
// command-line option or a path, so it may be handed to a tool as an argument.

#include <span>
#include <string>
#include <string_view>

namespace qen {

// 1–15 bytes of ASCII letters, digits, '_', '-' and '.', not beginning with '-' or
// '.', as a whole.
bool isInterfaceName(std::string_view name);

// "vlan" followed by 1–3 ASCII digits: the names the helper gives the VLANs it creates.
bool isHelperVLANName(std::string_view name);

enum class InterfaceFamily {
    adapter, // an interface name that is not a VLAN
    vlan,    // an interface name the store lists as a VLAN, or a helper VLAN name
};

// Whether `name` is an interface name of `family`. `storeVLANs` are the names of the
// VLANs the configuration store lists at this moment; a helper VLAN name counts as a
// VLAN even when the store no longer lists it, so that a VLAN already gone reaches the
// "does not exist" step rather than being called an invalid name.
bool isValidInterfaceName(std::string_view name, InterfaceFamily family,
                          std::span<const std::string> storeVLANs);

} // namespace qen
