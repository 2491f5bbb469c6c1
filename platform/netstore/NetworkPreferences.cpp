#include "platform/netstore/NetworkPreferences.h"

#include "platform/base/RandomUUID.h"
#include "platform/base/SystemError.h"
#include "platform/fs/Files.h"
#include "platform/netstore/NetworkPreferencesKeys.h"
#include "platform/netstore/PreferencesJson.h"
#include "platform/netstore/StoreLock.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <map>
#include <unistd.h>

namespace qen {

namespace {

// The set a fresh system starts with, as the store's own tool has always made it: named
// "Automatic", an empty service order, no services.
Json freshSet() {
    Json entry = Json::object();
    Json& network = prefs::ensureObject(entry, prefs::network);
    prefs::ensureObject(prefs::ensureObject(network, prefs::global),
                        prefs::protocolTypeIPv4)[std::string(prefs::serviceOrder)] = Json::array();
    prefs::ensureObject(network, prefs::service);
    return entry;
}

} // namespace

std::unique_ptr<NetworkPreferences> NetworkPreferences::open(std::string clientName,
                                                             std::filesystem::path lockFile,
                                                             std::shared_ptr<const KernelInterfaces> kernel,
                                                             std::unique_ptr<StoreSession> session) {
    auto preferences = std::make_unique<NetworkPreferences>(Key{}, std::move(clientName), std::move(lockFile),
                                                            std::move(kernel), std::move(session));
    preferences->adopt(preferences->session_->read());
    return preferences;
}

NetworkPreferences::NetworkPreferences(Key, std::string clientName, std::filesystem::path lockFile,
                                       std::shared_ptr<const KernelInterfaces> kernel,
                                       std::unique_ptr<StoreSession> session)
    : clientName_(std::move(clientName)), lockFile_(std::move(lockFile)), kernel_(std::move(kernel)),
      session_(std::move(session)), stored_(Json::object()), working_(Json::object()) {}

NetworkPreferences::~NetworkPreferences() = default;

void NetworkPreferences::adopt(StoreImage image) {
    disk_ = {image.exists, std::move(image.fingerprint)};
    stored_ = std::move(image.contents);
    startWorkingCopy();
}

void NetworkPreferences::startWorkingCopy() {
    working_ = stored_;
    changed_ = false;
    onlyFreshSet_ = false;
    if (currentSetID()) return;
    // A store without a current set (a fresh system, or a store nobody has written yet)
    // starts with the set the system would make, so that every change has a set to go into.
    // It is written with the first commit, like any other change.
    std::string setID = randomUUID();
    Json entry = freshSet();
    entry[std::string(prefs::userDefinedName)] = std::string(freshSetName);
    prefs::ensureObject(working_, prefs::sets)[setID] = std::move(entry);
    working_[std::string(prefs::currentSet)] = "/Sets/" + setID;
    changed_ = true;
    onlyFreshSet_ = true;
}

void NetworkPreferences::lock(bool wait) {
    if (lock_) throw PreferencesError::status(PreferencesStatus::locked);
    auto lock = StoreLock::acquire(lockFile_, wait);
    // Another process may have committed since this reference read the store;
    // writing the old copy back would undo its changes. The session reads again only
    // when the store may have changed: one read per transaction when nothing did.
    std::optional<StoreImage> image = session_->readIfChanged(disk_.exists, disk_.fingerprint);
    if (image && DiskState{image->exists, image->fingerprint} != disk_) {
        // The fresh set is no change of the caller's: it is made again from what is there now.
        if (changed_ && !onlyFreshSet_) throw PreferencesError::status(PreferencesStatus::stale);
        adopt(std::move(*image));
    }
    lock_ = std::move(lock);
}

void NetworkPreferences::unlock() {
    if (!lock_) throw PreferencesError::status(PreferencesStatus::needLock);
    lock_.reset();
}

void NetworkPreferences::commitChanges() {
    if (!changed_) return;
    const bool temporaryLock = !lock_;
    if (temporaryLock) lock(true);
    struct Release {
        NetworkPreferences& preferences;
        bool active;
        ~Release() {
            if (active) preferences.lock_.reset();
        }
    } release{*this, temporaryLock};
    disk_ = {true, session_->commit(stored_, working_)};
    stored_ = working_;
    changed_ = false;
    onlyFreshSet_ = false;
}

void NetworkPreferences::applyChanges() {
    kernelCache_.reset();
    session_->apply(stored_);
}

void NetworkPreferences::synchronize() {
    startWorkingCopy();
    kernelCache_.reset();
}

// --- Store layout ---

namespace {

// The member `key` of `object` that is itself an object, looked up through `index`.
Json* indexedObjectMember(prefs::MemberIndex& index, Json* object, std::string_view key) {
    if (!object) return nullptr;
    Json* value = index.find(*object, key);
    return value && value->is_object() ? value : nullptr;
}

} // namespace

Json* NetworkPreferences::serviceEntry(std::string_view serviceID) {
    return indexedObjectMember(serviceIndex_, prefs::objectMember(&working_, prefs::networkServices),
                               serviceID);
}

Json* NetworkPreferences::setEntry(std::string_view setID) {
    return indexedObjectMember(setIndex_, prefs::objectMember(&working_, prefs::sets), setID);
}

Json* NetworkPreferences::vlanEntry(std::string_view name) {
    return indexedObjectMember(
        vlanIndex_,
        prefs::objectMember(prefs::objectMember(&working_, prefs::virtualNetworkInterfaces),
                            prefs::vlanEntity),
        name);
}

Json& NetworkPreferences::vlanEntries() {
    return prefs::ensureObject(prefs::ensureObject(working_, prefs::virtualNetworkInterfaces),
                               prefs::vlanEntity);
}

std::optional<std::string> NetworkPreferences::currentSetID() {
    auto path = prefs::stringMember(&working_, prefs::currentSet);
    if (!path || !path->starts_with("/Sets/")) return std::nullopt;
    std::string setID = path->substr(6);
    if (!setEntry(setID)) return std::nullopt;
    return setID;
}

// --- Sets ---

std::optional<NetworkSet> NetworkPreferences::copyCurrentSet() {
    auto setID = currentSetID();
    if (!setID) return std::nullopt;
    return NetworkSet(this, *setID);
}

std::vector<NetworkSet> NetworkPreferences::copyAllSets() {
    std::vector<NetworkSet> sets;
    if (Json* all = prefs::objectMember(&working_, prefs::sets))
        for (const auto& [setID, entry] : all->items())
            if (entry.is_object()) sets.push_back(NetworkSet(this, setID));
    return sets;
}

NetworkSet NetworkPreferences::createSet() {
    std::string setID = randomUUID();
    prefs::ensureObject(working_, prefs::sets)[setID] = freshSet();
    markChanged();
    return NetworkSet(this, setID);
}

// --- Services ---

std::optional<NetworkService> NetworkPreferences::copyService(std::string_view serviceID) {
    if (!serviceEntry(serviceID)) return std::nullopt;
    return NetworkService(this, std::string(serviceID));
}

std::vector<NetworkService> NetworkPreferences::copyAllServices() {
    std::vector<NetworkService> services;
    if (Json* all = prefs::objectMember(&working_, prefs::networkServices))
        for (const auto& [serviceID, entry] : all->items())
            if (entry.is_object()) services.push_back(NetworkService(this, serviceID));
    return services;
}

NetworkService NetworkPreferences::createService(const NetworkInterface& interface) {
    if (!interface.bsdName() || interface.bsdName()->empty() || !interface.interfaceType())
        throw PreferencesError::status(PreferencesStatus::invalidArgument);
    const std::string& type = *interface.interfaceType();
    if (type == prefs::interfaceTypeVLAN && !vlanEntry(*interface.bsdName()))
        throw PreferencesError::status(PreferencesStatus::invalidArgument);
    Json entity = Json::object();
    entity[std::string(prefs::deviceName)] = *interface.bsdName();
    entity[std::string(prefs::hardware)] =
        type == prefs::interfaceTypeIEEE80211 ? std::string(prefs::hardwareAirPort) : type;
    entity[std::string(prefs::type)] = std::string(prefs::interfaceTypeEthernet);
    if (auto name = interface.localizedDisplayName()) entity[std::string(prefs::userDefinedName)] = *name;

    std::string serviceID = randomUUID();
    Json entry = Json::object();
    entry[std::string(prefs::interfaceEntity)] = std::move(entity);
    prefs::ensureObject(working_, prefs::networkServices)[serviceID] = std::move(entry);
    markChanged();
    return NetworkService(this, serviceID);
}

// --- Interfaces ---

const std::vector<KernelInterface>& NetworkPreferences::kernelInterfaces() {
    static const std::vector<KernelInterface> none;
    if (kernelCache_) return *kernelCache_;
    if (!kernel_) return none;
    try {
        kernelCache_ = kernel_->list();
    } catch (const std::exception& error) {
        throw PreferencesError::failed(error.what());
    }
    return *kernelCache_;
}

NetworkInterface NetworkPreferences::interfaceFrom(const KernelInterface& kernel) {
    NetworkInterface interface;
    interface.preferences_ = this;
    interface.bsdName_ = kernel.bsdName;
    interface.interfaceType_ = kernel.interfaceType;
    interface.hardwareAddress_ = kernel.hardwareAddress;
    interface.displayName_ = kernel.displayName;
    return interface;
}

std::optional<NetworkInterface> NetworkPreferences::kernelInterfaceNamed(std::string_view name) {
    try {
        for (const auto& kernel : kernelInterfaces())
            if (kernel.bsdName == name) return interfaceFrom(kernel);
    } catch (const PreferencesError&) {
        // What this adds to a stored interface (its address, a VLAN's parent as the kernel
        // has it) is there only while the kernel lists it: a kernel that cannot be asked
        // lists nothing, and reading the store goes on without it.
    }
    return std::nullopt;
}

std::vector<NetworkInterface> NetworkPreferences::copyAllInterfaces() {
    std::vector<NetworkInterface> interfaces;
    for (const auto& kernel : kernelInterfaces())
        interfaces.push_back(interfaceFrom(kernel));
    return interfaces;
}

// --- VLANs ---

void NetworkPreferences::checkVLANMTUFitsParent(const std::string& bsdName, int64_t mtu) {
    auto parent = prefs::stringMember(vlanEntry(bsdName), prefs::vlanDevice);
    if (!parent) return;
    for (const auto& kernel : kernelInterfaces())
        if (kernel.bsdName == *parent && kernel.mtu && mtu > *kernel.mtu)
            throw PreferencesError::status(PreferencesStatus::invalidArgument,
                                           "the MTU of the parent adapter " + *parent + " is only " +
                                               std::to_string(*kernel.mtu));
}

std::vector<VLANInterface> NetworkPreferences::copyAllVLANs() {
    std::vector<VLANInterface> vlans;
    if (Json* all = prefs::objectMember(prefs::objectMember(&working_, prefs::virtualNetworkInterfaces),
                                        prefs::vlanEntity))
        for (const auto& [name, entry] : all->items())
            if (entry.is_object()) vlans.push_back(VLANInterface(this, name));
    return vlans;
}

std::vector<NetworkInterface> NetworkPreferences::copyAvailableVLANPhysicalInterfaces() {
    std::vector<NetworkInterface> interfaces;
    for (const auto& kernel : kernelInterfaces())
        if (kernel.interfaceType == prefs::interfaceTypeEthernet) interfaces.push_back(interfaceFrom(kernel));
    return interfaces;
}

VLANInterface NetworkPreferences::createVLAN(const NetworkInterface& physical, int64_t tag) {
    if (!physical.bsdName() || physical.bsdName()->empty() ||
        physical.interfaceType() != std::optional<std::string>(prefs::interfaceTypeEthernet) || tag < 1 ||
        tag > 4094)
        throw PreferencesError::status(PreferencesStatus::invalidArgument);
    std::set<std::string> taken;
    for (const auto& vlan : copyAllVLANs()) {
        taken.insert(vlan.bsdName());
        Json* entry = vlanEntry(vlan.bsdName());
        if (prefs::stringMember(entry, prefs::vlanDevice) == physical.bsdName() &&
            prefs::integerMember(entry, prefs::vlanTag) == tag)
            throw PreferencesError::status(PreferencesStatus::keyExists);
    }
    // A kernel link that already bears a name belongs to someone else: the applier
    // would otherwise take it over.
    for (const auto& kernel : kernelInterfaces())
        taken.insert(kernel.bsdName);
    std::string name;
    for (int n = 0;; ++n) {
        name = "vlan" + std::to_string(n);
        if (!taken.contains(name)) break;
    }
    Json entry = Json::object();
    entry[std::string(prefs::vlanDevice)] = *physical.bsdName();
    entry[std::string(prefs::vlanTag)] = tag;
    vlanEntries()[name] = std::move(entry);
    markChanged();
    return VLANInterface(this, name);
}

} // namespace qen
