#pragma once
// One network interface as the configuration sees it: taken from the kernel's list,
// from a VLAN of the store, or from the interface entity of a service. A value with a
// back-reference to its NetworkPreferences, valid while that object lives.

#include <cstdint>
#include <optional>
#include <string>

namespace qen {

class NetworkPreferences;
class VLANInterface;

class NetworkInterface {
  public:
    const std::optional<std::string>& bsdName() const { return bsdName_; }
    // "Ethernet", "IEEE80211", "VLAN", "Bridge", or what a service's entity names.
    const std::optional<std::string>& interfaceType() const { return interfaceType_; }
    // Lower-case "aa:bb:…" as the kernel reports it; absent when the link is not present.
    const std::optional<std::string>& hardwareAddressString() const { return hardwareAddress_; }
    // For a VLAN, the name its store entry holds now; otherwise the name it was listed with.
    std::optional<std::string> localizedDisplayName() const;

    // The MTU stored for this interface in the service it was reached through.
    std::optional<int64_t> mtu() const;
    // Stores the MTU (68 to 65535) in that service. Throws PreferencesError
    // invalidArgument for an interface not reached through a service, an MTU out of
    // range, or a VLAN MTU above the current MTU of the VLAN's parent link (frames the
    // parent cannot carry); noKey when the service is gone; `failed` when the kernel
    // cannot be asked for a VLAN parent's MTU.
    void setMTU(int64_t mtu) const;

    // The store's VLAN of this name, when the interface is a VLAN the store holds.
    std::optional<VLANInterface> asVLAN() const;

  private:
    friend class NetworkPreferences;
    friend class NetworkService;
    friend class VLANInterface;
    NetworkInterface() = default;

    NetworkPreferences* preferences_ = nullptr;
    std::optional<std::string> bsdName_;
    std::optional<std::string> interfaceType_;
    std::optional<std::string> hardwareAddress_;
    std::optional<std::string> displayName_;
    std::optional<std::string> serviceID_; // set when reached through a service
};

} // namespace qen
