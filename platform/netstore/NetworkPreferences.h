#pragma once
// One reference to the network configuration store: the sets, services, protocols
// and VLANs of /etc/<AppID>/preferences.json, and the interfaces the kernel lists.
//
// Shaped like the preferences API of the system the helper came from, with the
// same meaning:
//  - Changes are made in memory. commitChanges writes them to the store at once,
//    all or nothing; applyChanges puts the committed configuration into force;
//    synchronize drops uncommitted changes. Where the store lives and how a commit
//    is put into force is the StoreSession's business (NetworkStore.h): this class
//    is the in-memory model and the order of the steps, nothing else.
//  - lock takes the system-wide StoreLock, waiting for another holder when asked
//    to. After taking it the reference reads the store afresh when it may have changed
//    since (StoreSession::readIfChanged), so a transaction always starts from what is
//    in the store; if the store changed under uncommitted changes, lock throws
//    `stale`. Destroying the reference releases the lock.
//  - A call that fails throws PreferencesError (a code and the text that callers
//    append after ": "); a backend's error comes through as the backend threw it. A
//    call that fails leaves the model as it was. Nothing returned means "not found",
//    never a failure.
// Handles (sets, services, protocols, interfaces, VLANs) refer back to this object
// and must not outlive it. Not thread-safe: one reference per thread.

#include "platform/netstore/KernelInterfaces.h"
#include "platform/netstore/NetworkInterface.h"
#include "platform/netstore/NetworkProtocol.h"
#include "platform/netstore/NetworkService.h"
#include "platform/netstore/NetworkSet.h"
#include "platform/netstore/NetworkStore.h"
#include "platform/netstore/PreferencesError.h"
#include "platform/netstore/PreferencesJson.h"
#include "platform/netstore/StoreLock.h"
#include "platform/netstore/VLANInterface.h"
#include "protocol/Json.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qen {

class NetworkPreferences {
    struct Key {};

  public:
    // The name of the set a store without a current set starts with.
    static constexpr std::string_view freshSetName = "Automatic";

    // Reads the store once through `session`. An empty (or missing) store is an empty
    // configuration. A store without a current set starts with a new current set named
    // freshSetName with an empty service order, as a fresh system does; it counts as an
    // uncommitted change, and the first commit writes it. Throws the session's
    // PreferencesError when the store cannot be read.
    static std::unique_ptr<NetworkPreferences> open(std::string clientName, std::filesystem::path lockFile,
                                                    std::shared_ptr<const KernelInterfaces> kernel,
                                                    std::unique_ptr<StoreSession> session);

    NetworkPreferences(Key, std::string clientName, std::filesystem::path lockFile,
                       std::shared_ptr<const KernelInterfaces> kernel, std::unique_ptr<StoreSession> session);
    ~NetworkPreferences();
    NetworkPreferences(const NetworkPreferences&) = delete;
    NetworkPreferences& operator=(const NetworkPreferences&) = delete;

    const std::string& clientName() const { return clientName_; }
    bool hasUncommittedChanges() const { return changed_; }
    bool isLocked() const { return lock_.has_value(); }

    // With `wait`, blocks until no other process holds the lock; without it, throws
    // prefsBusy. Throws `locked` when this reference holds it already, `stale` when the
    // store changed under uncommitted changes (the lock is then not taken), and the
    // store's own error when the lock file or the store cannot be read.
    void lock(bool wait);
    // Throws needLock when the lock is not held.
    void unlock();
    // Nothing to write returns at once. Without the lock, takes it for the write (and
    // throws as lock does). Throws the backend's error when the write fails; the store
    // is then as it was, and the changes stay uncommitted in this reference.
    void commitChanges();
    // Puts the committed configuration into force (the session's apply step): only a
    // failure of what changed is this apply's failure. Throws it (code failed, the
    // backend's text); the store keeps the commit.
    void applyChanges();
    // Drops every uncommitted change.
    void synchronize();

    // Nothing when the store has no current set.
    std::optional<NetworkSet> copyCurrentSet();
    std::vector<NetworkSet> copyAllSets();
    // A new empty set (not current).
    NetworkSet createSet();

    // Nothing when the store has no such service.
    std::optional<NetworkService> copyService(std::string_view serviceID);
    // The services of every set, in the store's order.
    std::vector<NetworkService> copyAllServices();
    // A new service on the interface, with no protocols yet and in no set. Throws
    // invalidArgument unless the interface has a BSD name and a type, and for a VLAN
    // that is not one of the store's.
    NetworkService createService(const NetworkInterface& interface);

    // The kernel's interfaces. Throws `failed` with the kernel's text when the kernel
    // cannot be asked.
    std::vector<NetworkInterface> copyAllInterfaces();

    // The store's VLANs, in the store's order.
    std::vector<VLANInterface> copyAllVLANs();
    // The adapters a VLAN can be created on: the kernel's Ethernet interfaces. Throws
    // as copyAllInterfaces.
    std::vector<NetworkInterface> copyAvailableVLANPhysicalInterfaces();
    // A new VLAN named vlan<N> with the lowest N that neither the store nor the
    // kernel uses. Throws invalidArgument for a parent that is not Ethernet or a tag
    // outside 1–4094, keyExists when the parent already carries the tag, and as
    // copyAllInterfaces when the kernel cannot be asked for the names it uses.
    VLANInterface createVLAN(const NetworkInterface& physical, int64_t tag);

    // The configuration as it stands in this reference, uncommitted changes included.
    const Json& contents() const { return working_; }

  private:
    friend class NetworkService;
    friend class NetworkSet;
    friend class NetworkProtocol;
    friend class NetworkInterface;
    friend class VLANInterface;

    struct DiskState {
        bool exists = false;
        std::string fingerprint;
        bool operator==(const DiskState&) const = default;
    };

    void adopt(StoreImage image);

    void markChanged() {
        changed_ = true;
        onlyFreshSet_ = false;
    }

    Json* serviceEntry(std::string_view serviceID);
    Json* setEntry(std::string_view setID);
    Json* vlanEntry(std::string_view name);
    Json& vlanEntries();
    std::optional<std::string> currentSetID();
    // working_ := stored_, with the fresh set when the store has no current set.
    void startWorkingCopy();
    // For an MTU to be stored on the VLAN `bsdName`: throws invalidArgument when the
    // VLAN's parent is in the kernel with a smaller MTU, which the VLAN could never carry.
    void checkVLANMTUFitsParent(const std::string& bsdName, int64_t mtu);

    // Throws `failed` with the kernel's text when the kernel cannot be asked.
    const std::vector<KernelInterface>& kernelInterfaces();
    NetworkInterface interfaceFrom(const KernelInterface& kernel);
    // Nothing when the kernel does not list it, or cannot be asked.
    std::optional<NetworkInterface> kernelInterfaceNamed(std::string_view name);

    std::string clientName_;
    std::filesystem::path lockFile_;
    std::shared_ptr<const KernelInterfaces> kernel_;
    std::unique_ptr<StoreSession> session_;

    DiskState disk_; // the store as last read or written
    Json stored_;    // its contents
    Json working_;   // with this reference's changes
    bool changed_ = false;
    bool onlyFreshSet_ = false; // the one uncommitted change is the fresh set of startWorkingCopy
    std::optional<StoreLock> lock_;
    std::optional<std::vector<KernelInterface>> kernelCache_;
    // Hashed lookups of services, sets and VLANs in working_ by ID and name; each checks
    // its hits, so the changes of working_ need not tell them.
    prefs::MemberIndex serviceIndex_;
    prefs::MemberIndex setIndex_;
    prefs::MemberIndex vlanIndex_;
};

} // namespace qen
