#pragma once
// Every change the helper makes to the network configuration goes through one
// writer, as one all-or-nothing transaction: open the store, take the system-wide
// lock (waiting for it), make the changes in memory, commit, apply, unlock. When
// any step of the body fails, every change of the transaction is dropped and the
// store stays byte for byte as it was.
//
// The writer also keeps what the dispatcher needs after a transaction: the IDs of
// the services it created, the MTUs to set once new VLANs exist, and the journal
// events. All three describe the latest transaction only; they are emptied when
// the next one starts.
//
// Used only on the daemon's work queue; not thread-safe.

#include "core/Event.h"
#include "journal/Bilingual.h"
#include "netconfig/ServiceConfig.h"
#include "platform/NetworkPreferencesFactory.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qen {

struct PendingMTU {
    std::string serviceID;
    int64_t mtu = 0;
    bool operator==(const PendingMTU&) const = default;
};

class SystemConfigWriter {
  public:
    // `factory` must outlive the writer; its applier puts every commit into force.
    explicit SystemConfigWriter(const NetworkPreferencesFactory& factory);

    const std::vector<std::string>& createdServiceIDs() const { return createdServiceIDs_; }
    const std::vector<PendingMTU>& pendingMTU() const { return pendingMTU_; }
    const std::vector<HelperEvent>& actions() const { return actions_; }

    // --- Transactional operations. Each throws HelperError (or the body's own error). ---

    // IPv4 of the service back to DHCP / turned off, routes included; DNS untouched.
    // A service that no longer exists is no error: the transaction commits unchanged.
    void setServiceIPv4ToDHCP(const std::string& serviceID);
    void turnServiceIPv4Off(const std::string& serviceID);

    // --- The frame and the building blocks the operations share. ---

    using Body = std::function<void(NetworkPreferences&)>;
    // Resets the three lists, opens the store as "QENHelper", locks it (waiting),
    // runs `body`, commits and applies. Failures of the frame are HelperErrors with
    // the step's text + ": " + the store's error text; a failing body is rethrown
    // unchanged after its changes have been dropped.
    void transaction(const Body& body);

    // The service's protocol of `type`, added when missing. Throws HelperError
    // "Cannot add protocol <type>: <store error>".
    NetworkProtocol ensureProtocol(const NetworkService& service, std::string_view type) const;
    // Replaces the service's IPv4 configuration (and, unless skipDNS, its DNS
    // configuration) with `config`. `off` stores an enabled IPv4 without
    // configuration. Throws HelperError.
    void applyConfig(const ServiceConfig& config, const NetworkService& service, bool skipDNS) const;
    // Puts the service first (primary) or last in the current set's order, once.
    static void moveInServiceOrder(const NetworkService& service, bool primary);
    // Service, Service ID, Interface, MAC, Interface type, Parent adapter rows, in
    // the language in force.
    static Details serviceDetails(const NetworkService& service);
    // The first service of the current set on `bsdName`.
    static std::optional<NetworkService> findServiceByBSDName(NetworkPreferences& preferences,
                                                              std::string_view bsdName);
    static bool isEthernetOrVLAN(const std::optional<std::string>& interfaceType);
    // Ethernet, VLAN or Wi-Fi.
    static bool isManagedService(const NetworkService& service);
    // `base`, or `base` + " 2", " 3"… — the first no service of the store bears.
    static std::string uniqueServiceName(NetworkPreferences& preferences, std::string_view base);
    // Appends an event: the message built once per language, `details` (built once
    // in the language in force) stored for both; no test mark.
    void recordAction(const TextBuilder& message, const Details& details);

    // HelperError with the text in the language in force + ": " + the store's last error.
    static HelperError frameworkError(const NetworkPreferences& preferences, std::string_view cs,
                                      std::string_view en);

  private:
    void setServiceIPv4(const std::string& serviceID, IPv4Mode mode);

    const NetworkPreferencesFactory& factory_;
    std::vector<std::string> createdServiceIDs_;
    std::vector<PendingMTU> pendingMTU_;
    std::vector<HelperEvent> actions_;
};

} // namespace qen
