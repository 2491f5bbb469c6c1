#pragma once
// A set of services with its service order (Sets/<set ID>), the store's "location".
// A reference by ID into its NetworkPreferences, valid while that object lives.

#include "platform/netstore/NetworkService.h"

#include <optional>
#include <string>
#include <vector>

namespace qen {

class NetworkSet {
  public:
    const std::string& setID() const { return setID_; }
    std::optional<std::string> name() const;
    bool setName(const std::string& name) const;
    // The set's services that exist in the store, in the order the set lists them.
    std::vector<NetworkService> services() const;
    // Adds the service and appends it to the service order. Fails with keyExists
    // when the set already holds it, noKey when the service or the set is gone.
    bool addService(const NetworkService& service) const;
    // Removes the service from the set and from its order. Fails with noKey when
    // the set does not hold it.
    bool removeService(const NetworkService& service) const;
    // The stored order (its strings); nothing when the set has none.
    std::optional<std::vector<std::string>> serviceOrder() const;
    bool setServiceOrder(const std::vector<std::string>& order) const;
    // Makes this the current set.
    bool setCurrent() const;

  private:
    friend class NetworkPreferences;
    NetworkSet(NetworkPreferences* preferences, std::string setID)
        : preferences_(preferences), setID_(std::move(setID)) {}
    Json* entry() const;

    NetworkPreferences* preferences_;
    std::string setID_;
};

} // namespace qen
