#pragma once
// Every change the helper makes to the network configuration goes through one
// writer, as one all-or-nothing transaction: open the store, take the system-wide
// lock (waiting for it), make the changes in memory, commit, apply, unlock. When
// any step of the body fails, every change of the transaction is dropped and the
// store stays byte for byte as it was.
//
// The writer also keeps what the dispatcher needs after a transaction: the IDs of
// the services it created and the journal events. Both describe the latest
// transaction only; they are emptied when the next one starts.
//
// Used only on the daemon's work queue; not thread-safe.

#include "netconfig/InterfaceNames.h"
#include "netconfig/ServiceValidation.h"
#include "platform/netstore/NetworkPreferencesFactory.h"
#include "protocol/Bilingual.h"
#include "protocol/Event.h"
#include "protocol/VLANCreateRequest.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qen {

// A transaction whose changes were committed but could not be put into force: the store
// holds them, the running system does not. The text is the frame's apply text.
class SavedButNotInForce : public HelperError {
  public:
    using HelperError::HelperError;
    // The Result row of such a failure, in the language in force: the one wording of
    // "saved but not in force" wherever it is reported.
    static std::string resultText();
};

// A transaction whose commit failed and whose undo failed too (the store's service went
// away): part of it may be in the store until the store's recovery undoes it, once the
// service is back. The text is the frame's commit text and that outcome.
class UndoPending : public HelperError {
  public:
    using HelperError::HelperError;
    // The Result row of such a failure, in the language in force.
    static std::string resultText();
};

class SystemConfigWriter {
  public:
    // `factory` must outlive the writer; its applier puts every commit into force.
    explicit SystemConfigWriter(const NetworkPreferencesFactory& factory);

    const std::vector<std::string>& createdServiceIDs() const { return createdServiceIDs_; }
    const std::vector<HelperEvent>& actions() const { return actions_; }

    // --- Transactional operations. Each throws HelperError (or the body's own error); ---
    // --- SavedButNotInForce when only the apply failed, with the lists filled as on success; ---
    // --- UndoPending when a failed commit could not be undone yet. ---

    // IPv4 of the service back to DHCP / turned off, routes included; DNS untouched.
    // A service that no longer exists is no error: the transaction commits unchanged.
    void setServiceIPv4ToDHCP(const std::string& serviceID);
    void turnServiceIPv4Off(const std::string& serviceID);

    // Tagged VLANs with a service each, all or none (netconfig/VLANCreation.cpp).
    // Stores each new VLAN's MTU with it (an MTU its parent cannot carry refuses the
    // request); the apply step creates the link with it.
    void createVLANs(const std::vector<VLANCreateRequest>& requests);
    // The IPv4 and DNS settings of a managed service, and with `primary` its place
    // in the service order (netconfig/ServiceUpdate.cpp).
    void updateService(const std::string& serviceID, const ServiceConfig& config,
                       std::optional<bool> primary);
    // The untagged settings of an Ethernet adapter; a service named `serviceName`
    // is created when the adapter has none (netconfig/ServiceUpdate.cpp).
    void configureUntagged(const std::string& bsdName, const std::string& serviceName,
                           const ServiceConfig& config);
    // VLANs with every service on them; services on Ethernet or VLAN interfaces
    // (netconfig/Removal.cpp).
    void deleteVLANs(const std::vector<std::string>& bsdNames);
    void deleteServices(const std::vector<std::string>& serviceIDs);
    // The stored MTU of an existing VLAN; the running one follows in the apply step, so a
    // failed commit leaves it unchanged too (netconfig/VLANMTU.cpp).
    void setVLANMTU(const std::string& bsdName, int64_t mtu);

    // --- The frame and the building blocks the operations share. ---

    using Body = std::function<void(NetworkPreferences&)>;
    // Resets the two lists and runs `body` in the store's one frame (runTransaction,
    // as "QENHelper"). Failures of the frame are HelperErrors with
    // the step's text + ": " + the store's error text (SavedButNotInForce for the
    // apply, after which the store keeps the commit); a failing body is rethrown
    // unchanged after its changes have been dropped.
    void transaction(const Body& body);

    // The service's protocol of `type`, added when missing. Throws HelperError
    // "Cannot add protocol <type>: <store error>".
    NetworkProtocol ensureProtocol(const NetworkService& service, std::string_view type) const;
    // Replaces the service's IPv4 configuration (and, unless skipDNS, its DNS
    // configuration) with `config`. `off` stores an enabled IPv4 without
    // configuration. Throws HelperError.
    void applyConfig(const ServiceConfig& config, const NetworkService& service, bool skipDNS) const;
    // Adds the service to the current set. Throws PreferencesError: noKey when the store
    // has no current set, as NetworkSet::addService otherwise.
    static void addToCurrentSet(NetworkPreferences& preferences, const NetworkService& service);
    // Puts the service first (primary) or last in the current set's order, once.
    static void moveInServiceOrder(const NetworkService& service, bool primary);
    // Service, Service ID, Interface, MAC, Interface type, Parent adapter rows, in
    // the language in force.
    static Details serviceDetails(const NetworkService& service);
    // The first service of the current set on `bsdName`.
    static std::optional<NetworkService> findServiceByBSDName(NetworkPreferences& preferences,
                                                              std::string_view bsdName);
    static bool isEthernetOrVLAN(const std::optional<std::string>& interfaceType);
    // The interface names of every VLAN the store lists, for the interface name checks.
    static std::vector<std::string> storeVLANNames(NetworkPreferences& preferences);
    // Ethernet, VLAN or Wi-Fi.
    static bool isManagedService(const NetworkService& service);
    // `base`, or `base` + " 2", " 3"… — the first no service of the store bears.
    static std::string uniqueServiceName(NetworkPreferences& preferences, std::string_view base);
    // Appends an event: the message built once per language, `details` (built once
    // in the language in force) stored for both; no test mark.
    void recordAction(const TextBuilder& message, const Details& details);
    // The same with details built once per language.
    void recordActionPerLanguage(const TextBuilder& message, const DetailsBuilder& details);

    // Runs `step`, calls of the model, and returns what it returns. Its PreferencesError
    // becomes a HelperError: the text in the language in force + ": " + the store's text.
    template <class Step>
    static auto storeStep(std::string_view cs, std::string_view en, const Step& step) -> decltype(step()) {
        try {
            return step();
        } catch (const PreferencesError& error) {
            throw storeFailure(cs, en, error);
        }
    }
    static HelperError storeFailure(std::string_view cs, std::string_view en, const PreferencesError& error);
    // The adapters `list` (a call of the model) gives. A kernel that cannot be asked fails
    // the request as such, so that no adapter is taken for one that is not connected.
    template <class List> static auto listAdapters(const List& list) {
        return storeStep("Nelze zjistit síťové adaptéry", "Cannot list the network adapters", list);
    }

  private:
    void setServiceIPv4(const std::string& serviceID, IPv4Mode mode);
    void createVLAN(NetworkPreferences& preferences, const VLANCreateRequest& request);

    const NetworkPreferencesFactory& factory_;
    std::vector<std::string> createdServiceIDs_;
    std::vector<HelperEvent> actions_;
};

} // namespace qen
