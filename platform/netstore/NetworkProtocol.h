#pragma once
// One protocol entity (IPv4, DNS…) of a service in the network configuration store.
// A reference into its NetworkPreferences, valid while that object lives.

#include "protocol/Json.h"

#include <optional>
#include <string>

namespace qen {

class NetworkPreferences;

class NetworkProtocol {
  public:
    const std::string& protocolType() const { return type_; }
    // The entity's dictionary without the enabled mark; nothing when the entity is
    // gone or holds nothing but that mark.
    std::optional<Json> configuration() const;
    // Replaces the dictionary as a whole (nothing stores an empty one); the enabled
    // flag is kept. Throws PreferencesError invalidArgument for a value that is not an
    // object, noKey when the protocol is gone.
    void setConfiguration(const std::optional<Json>& configuration) const;
    bool enabled() const;
    // Throws noKey when the protocol is gone.
    void setEnabled(bool enabled) const;

  private:
    friend class NetworkService;
    NetworkProtocol(NetworkPreferences* preferences, std::string serviceID, std::string type)
        : preferences_(preferences), serviceID_(std::move(serviceID)), type_(std::move(type)) {}
    Json* entity() const;

    NetworkPreferences* preferences_;
    std::string serviceID_;
    std::string type_;
};

} // namespace qen
