#pragma once
// A VLAN of the network configuration store (VirtualNetworkInterfaces/VLAN/<name>).
// A reference by name into its NetworkPreferences, valid while that object lives;
// every call reads the store as it is now.

#include "platform/netstore/NetworkInterface.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qen {

class VLANInterface {
  public:
    const std::string& bsdName() const { return bsdName_; }
    // The stored tag when it is an integer.
    std::optional<int64_t> tag() const;
    // The parent adapter as the kernel lists it now; nothing when the VLAN has no
    // parent or the adapter is not present.
    std::optional<NetworkInterface> physicalInterface() const;
    std::optional<std::string> localizedDisplayName() const;
    // Throws PreferencesError noKey when the VLAN is gone.
    void setLocalizedDisplayName(const std::string& name) const;
    // Removes the VLAN from the store; its services stay. Throws noKey when gone.
    void remove() const;
    // The VLAN as an interface of type "VLAN", for creating a service on it.
    NetworkInterface asInterface() const;

  private:
    friend class NetworkPreferences;
    friend class NetworkInterface;
    VLANInterface(NetworkPreferences* preferences, std::string bsdName)
        : preferences_(preferences), bsdName_(std::move(bsdName)) {}

    NetworkPreferences* preferences_;
    std::string bsdName_;
};

} // namespace qen
