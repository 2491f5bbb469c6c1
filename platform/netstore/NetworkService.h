#pragma once
// A network service of the configuration store (NetworkServices/<service ID>).
// A reference by ID into its NetworkPreferences, valid while that object lives;
// every call reads the store as it is now. A call that changes the service throws
// PreferencesError noKey once the service has been removed.

#include "platform/netstore/NetworkInterface.h"
#include "platform/netstore/NetworkProtocol.h"

#include <optional>
#include <string>
#include <string_view>

namespace qen {

class NetworkService {
  public:
    const std::string& serviceID() const { return serviceID_; }
    std::optional<std::string> name() const;
    // Nothing removes the name.
    void setName(const std::optional<std::string>& name) const;
    bool enabled() const;
    void setEnabled(bool enabled) const;
    std::optional<NetworkInterface> interface() const;
    // Adds the protocols a new service starts with, where missing: IPv4 with DHCP
    // and an empty DNS. Throws invalidArgument for a service without interface.
    void establishDefaultConfiguration() const;
    // Protocol types are "IPv4", "IPv6", "DNS", "Proxies" and "SMB". Nothing when the
    // service has no such protocol (or is gone); throws invalidArgument for an unknown type.
    std::optional<NetworkProtocol> copyProtocol(std::string_view type) const;
    // Adds the protocol with its default configuration. Throws keyExists when
    // present, invalidArgument for an unknown type.
    void addProtocolType(std::string_view type) const;
    // Removes the service from the store, from every set and every service order.
    void remove() const;

    NetworkPreferences& preferences() const { return *preferences_; }
    bool operator==(const NetworkService& other) const { return serviceID_ == other.serviceID_; }

  private:
    friend class NetworkPreferences;
    friend class NetworkSet;
    NetworkService(NetworkPreferences* preferences, std::string serviceID)
        : preferences_(preferences), serviceID_(std::move(serviceID)) {}
    // The service's entry; throws noKey when it is gone.
    Json& entry() const;

    NetworkPreferences* preferences_;
    std::string serviceID_;
};

} // namespace qen
