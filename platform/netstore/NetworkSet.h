#pragma once
// A set of services with its service order (Sets/<set ID>), the store's "location".
// A reference by ID into its NetworkPreferences, valid while that object lives. A call
// that changes the set throws PreferencesError noKey once the set is gone.

#include "platform/netstore/NetworkService.h"

#include <optional>
#include <string>
#include <vector>

namespace qen {

class NetworkSet {
  public:
    const std::string& setID() const { return setID_; }
    std::optional<std::string> name() const;
    void setName(const std::string& name) const;
    // The set's services that exist in the store, in the order the set lists them.
    std::vector<NetworkService> services() const;
    // Adds the service and appends it to the service order. Throws keyExists when
    // the set already holds it, noKey when the service or the set is gone.
    void addService(const NetworkService& service) const;
    // Removes the service from the set and from its order. Throws noKey when the set
    // does not hold it.
    void removeService(const NetworkService& service) const;
    // The stored order (its strings); nothing when the set has none.
    std::optional<std::vector<std::string>> serviceOrder() const;
    void setServiceOrder(const std::vector<std::string>& order) const;
    // Makes this the current set.
    void setCurrent() const;

  private:
    friend class NetworkPreferences;
    friend class NetworkService;
    NetworkSet(NetworkPreferences* preferences, std::string setID)
        : preferences_(preferences), setID_(std::move(setID)) {}
    // The set's entry; throws noKey when it is gone.
    Json& entry() const;
    // Removes the service from the set and its order: false when the set does not hold it.
    bool dropService(const std::string& serviceID) const;

    NetworkPreferences* preferences_;
    std::string setID_;
};

} // namespace qen
