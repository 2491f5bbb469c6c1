#include "platform/netstore/NetworkPreferences.h"

#include "platform/base/RandomUUID.h"
#include "platform/base/SystemError.h"
#include "platform/fs/Files.h"
#include "platform/netstore/NetworkPreferencesKeys.h"
#include "platform/netstore/PreferencesJson.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qen {

namespace {

bool isBlank(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](unsigned char c) { return std::isspace(c); });
}

std::optional<PreferencesError> parseStore(const std::string& bytes, Json& contents) {
    if (isBlank(bytes)) {
        contents = Json::object();
        return std::nullopt;
    }
    Json parsed = Json::parse(bytes, nullptr, false);
    if (parsed.is_discarded())
        return PreferencesError::status(PreferencesStatus::failed,
                                        "The network configuration store is not valid JSON");
    if (!parsed.is_object())
        return PreferencesError::status(PreferencesStatus::failed,
                                        "The network configuration store does not hold a dictionary");
    contents = std::move(parsed);
    return std::nullopt;
}

bool isUsableMTU(int64_t mtu) {
    return mtu >= 68 && mtu <= 65535;
}

// The MTU stored for a VLAN: from the first service on it that stores one, the
// current set's services first.
std::optional<int64_t> storedVLANMTU(const Json& contents, const std::string& name) {
    const Json* services = prefs::objectMember(&contents, prefs::networkServices);
    if (!services) return std::nullopt;
    auto mtuOf = [&](const std::string& serviceID) -> std::optional<int64_t> {
        const Json* service = prefs::objectMember(services, serviceID);
        const Json* interface = prefs::objectMember(service, prefs::interfaceEntity);
        if (prefs::stringMember(interface, prefs::deviceName) != name) return std::nullopt;
        auto mtu = prefs::integerMember(prefs::objectMember(service, prefs::ethernetEntity), prefs::mtu);
        if (mtu && !isUsableMTU(*mtu)) return std::nullopt;
        return mtu;
    };
    if (auto current = prefs::stringMember(&contents, prefs::currentSet);
        current && current->starts_with("/Sets/")) {
        const Json* set =
            prefs::objectMember(prefs::objectMember(&contents, prefs::sets), current->substr(6));
        const Json* members = prefs::objectMember(prefs::objectMember(set, prefs::network), prefs::service);
        if (members)
            for (const auto& [serviceID, link] : members->items())
                if (auto mtu = mtuOf(serviceID)) return mtu;
    }
    for (const auto& [serviceID, service] : services->items())
        if (auto mtu = mtuOf(serviceID)) return mtu;
    return std::nullopt;
}

// What the running system is to match for each VLAN of `contents`, by name; nothing
// for an entry without a usable parent or tag (it cannot be brought into force).
std::map<std::string, std::optional<VLANLinkPlan>> vlanPlans(const Json& contents) {
    std::map<std::string, std::optional<VLANLinkPlan>> plans;
    const Json* vlans = prefs::objectMember(prefs::objectMember(&contents, prefs::virtualNetworkInterfaces),
                                            prefs::vlanEntity);
    if (!vlans) return plans;
    for (const auto& [name, entry] : vlans->items()) {
        if (!entry.is_object()) continue;
        auto device = prefs::stringMember(&entry, prefs::vlanDevice);
        auto tag = prefs::integerMember(&entry, prefs::vlanTag);
        std::optional<VLANLinkPlan> plan;
        if (device && tag && *tag >= 1 && *tag <= 4094)
            plan = VLANLinkPlan{name, *device, *tag, storedVLANMTU(contents, name)};
        plans.emplace(name, std::move(plan));
    }
    return plans;
}

// Every VLAN of `contents` in the store's order; those that stand exactly as they were
// last brought into force (`applied`) are marked unchanged, so that a failure of theirs
// is not laid at the door of a change that never touched them.
ApplyPlan planFor(const Json& contents, const std::map<std::string, std::optional<VLANLinkPlan>>& applied) {
    ApplyPlan plan;
    const Json* vlans = prefs::objectMember(prefs::objectMember(&contents, prefs::virtualNetworkInterfaces),
                                            prefs::vlanEntity);
    std::set<std::string> present;
    if (vlans)
        for (const auto& [name, entry] : vlans->items()) {
            auto device = prefs::stringMember(&entry, prefs::vlanDevice);
            auto tag = prefs::integerMember(&entry, prefs::vlanTag);
            if (!entry.is_object()) continue;
            present.insert(name);
            if (!device || !tag || *tag < 1 || *tag > 4094) continue;
            plan.vlans.push_back({name, *device, *tag, storedVLANMTU(contents, name)});
            if (auto before = applied.find(name);
                before != applied.end() && before->second == plan.vlans.back())
                plan.unchangedVLANs.insert(name);
        }
    for (const auto& [name, before] : applied)
        if (!present.contains(name)) plan.removedVLANs.push_back(name);
    return plan;
}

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

std::unique_ptr<NetworkPreferences> NetworkPreferences::open(std::string clientName, Location location,
                                                             std::shared_ptr<const KernelInterfaces> kernel,
                                                             std::shared_ptr<SystemApplier> applier,
                                                             PreferencesError* error,
                                                             std::shared_ptr<StoreBackend> backend) {
    auto preferences =
        std::make_unique<NetworkPreferences>(Key{}, std::move(clientName), std::move(location),
                                             std::move(kernel), std::move(applier), std::move(backend));
    DiskState disk;
    Json contents;
    if (auto failure = preferences->readDisk(disk, contents)) {
        if (error) *error = std::move(*failure);
        return nullptr;
    }
    preferences->adopt(std::move(disk), std::move(contents));
    return preferences;
}

NetworkPreferences::NetworkPreferences(Key, std::string clientName, Location location,
                                       std::shared_ptr<const KernelInterfaces> kernel,
                                       std::shared_ptr<SystemApplier> applier,
                                       std::shared_ptr<StoreBackend> backend)
    : clientName_(std::move(clientName)), location_(std::move(location)), kernel_(std::move(kernel)),
      applier_(std::move(applier)), backend_(std::move(backend)), stored_(Json::object()),
      working_(Json::object()) {}

NetworkPreferences::~NetworkPreferences() = default;

std::optional<PreferencesError> NetworkPreferences::readDisk(DiskState& disk, Json& contents) const {
    if (backend_) {
        std::string fingerprint;
        if (auto failure = backend_->read(contents, fingerprint)) return failure;
        disk = {true, std::move(fingerprint)};
        return std::nullopt;
    }
    UniqueFd fd(::open(location_.storeFile.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) {
            disk = {};
            contents = Json::object();
            return std::nullopt;
        }
        return PreferencesError::posix(errno);
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return PreferencesError::posix(errno);
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    if (auto failure = parseStore(bytes, contents)) return failure;
    disk = {true, std::move(bytes)};
    return std::nullopt;
}

void NetworkPreferences::adopt(DiskState disk, Json contents) {
    disk_ = std::move(disk);
    stored_ = std::move(contents);
    // What another writer committed, it applied under the same lock.
    appliedVLANs_ = vlanPlans(stored_);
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

bool NetworkPreferences::fail(PreferencesError error) {
    lastError_ = std::move(error);
    return false;
}

bool NetworkPreferences::lock(bool wait) {
    if (lockFd_) return fail(PreferencesError::status(PreferencesStatus::locked));
    try {
        files::ensureDirectory(location_.lockFile.parent_path());
    } catch (const SystemError& error) {
        return fail(PreferencesError::posix(error.code()));
    }
    // flock needs no write access: a lock file that anyone can open is one that anyone can
    // hold for ever, and every configuration request would wait behind them. So it is 0600,
    // also when an older helper created it readable for all.
    UniqueFd fd(
        ::open(location_.lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
    if (!fd) return fail(PreferencesError::posix(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return fail(PreferencesError::posix(errno));
    if (!S_ISREG(info.st_mode)) return fail(PreferencesError::posix(EINVAL));
    if ((info.st_mode & 07777) != 0600 && ::fchmod(fd.get(), 0600) != 0)
        return fail(PreferencesError::posix(errno));
    while (::flock(fd.get(), LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return fail(PreferencesError::status(PreferencesStatus::prefsBusy));
        return fail(PreferencesError::posix(errno));
    }
    // Another process may have committed since this reference read the store;
    // writing the old copy back would undo its changes.
    DiskState disk;
    Json contents;
    if (auto failure = readDisk(disk, contents)) return fail(std::move(*failure));
    if (disk != disk_) {
        // The fresh set is no change of the caller's: it is made again from what is there now.
        if (changed_ && !onlyFreshSet_) return fail(PreferencesError::status(PreferencesStatus::stale));
        adopt(std::move(disk), std::move(contents));
    }
    lockFd_ = std::move(fd);
    return true;
}

bool NetworkPreferences::unlock() {
    if (!lockFd_) return fail(PreferencesError::status(PreferencesStatus::needLock));
    lockFd_.reset();
    return true;
}

bool NetworkPreferences::commitChanges() {
    if (!changed_) return true;
    const bool temporaryLock = !lockFd_;
    if (temporaryLock && !lock(true)) return false;
    struct Release {
        NetworkPreferences& preferences;
        bool active;
        ~Release() {
            if (active) preferences.lockFd_.reset();
        }
    } release{*this, temporaryLock};

    if (backend_) {
        std::string fingerprint;
        if (auto failure = backend_->commit(stored_, working_, fingerprint)) return fail(std::move(*failure));
        disk_ = {true, std::move(fingerprint)};
        stored_ = working_;
        changed_ = false;
        return true;
    }
    std::string bytes;
    try {
        bytes = working_.dump(2) + "\n";
    } catch (const Json::exception&) {
        return fail(PreferencesError::status(PreferencesStatus::invalidArgument,
                                             "The network configuration holds text that is not UTF-8"));
    }
    try {
        files::ensureDirectory(location_.storeFile.parent_path());
        files::writeAtomically(location_.storeFile, bytes, 0644);
    } catch (const SystemError& error) {
        return fail(PreferencesError::posix(error.code()));
    }
    disk_ = {true, std::move(bytes)};
    stored_ = working_;
    changed_ = false;
    onlyFreshSet_ = false;
    return true;
}

bool NetworkPreferences::applyChanges() {
    kernelCache_.reset();
    if (!applier_ || backend_) return true;
    try {
        applier_->apply(planFor(stored_, appliedVLANs_));
    } catch (const std::exception& error) {
        return fail(PreferencesError::status(PreferencesStatus::failed, error.what()));
    }
    appliedVLANs_ = vlanPlans(stored_);
    return true;
}

bool NetworkPreferences::synchronize() {
    startWorkingCopy();
    kernelCache_.reset();
    return true;
}

// --- Store layout ---

Json* NetworkPreferences::serviceEntry(std::string_view serviceID) {
    return prefs::objectMember(prefs::objectMember(&working_, prefs::networkServices), serviceID);
}

Json* NetworkPreferences::setEntry(std::string_view setID) {
    return prefs::objectMember(prefs::objectMember(&working_, prefs::sets), setID);
}

Json* NetworkPreferences::vlanEntry(std::string_view name) {
    return prefs::objectMember(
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
    if (!setID) {
        fail(PreferencesError::status(PreferencesStatus::noKey));
        return std::nullopt;
    }
    return NetworkSet(this, *setID);
}

std::vector<NetworkSet> NetworkPreferences::copyAllSets() {
    std::vector<NetworkSet> sets;
    if (Json* all = prefs::objectMember(&working_, prefs::sets))
        for (const auto& [setID, entry] : all->items())
            if (entry.is_object()) sets.push_back(NetworkSet(this, setID));
    return sets;
}

std::optional<NetworkSet> NetworkPreferences::createSet() {
    std::string setID = randomUUID();
    prefs::ensureObject(working_, prefs::sets)[setID] = freshSet();
    markChanged();
    return NetworkSet(this, setID);
}

// --- Services ---

std::optional<NetworkService> NetworkPreferences::copyService(std::string_view serviceID) {
    if (!serviceEntry(serviceID)) {
        fail(PreferencesError::status(PreferencesStatus::noKey));
        return std::nullopt;
    }
    return NetworkService(this, std::string(serviceID));
}

std::vector<NetworkService> NetworkPreferences::copyAllServices() {
    std::vector<NetworkService> services;
    if (Json* all = prefs::objectMember(&working_, prefs::networkServices))
        for (const auto& [serviceID, entry] : all->items())
            if (entry.is_object()) services.push_back(NetworkService(this, serviceID));
    return services;
}

std::optional<NetworkService> NetworkPreferences::createService(const NetworkInterface& interface) {
    if (!interface.bsdName() || interface.bsdName()->empty() || !interface.interfaceType()) {
        fail(PreferencesError::status(PreferencesStatus::invalidArgument));
        return std::nullopt;
    }
    const std::string& type = *interface.interfaceType();
    if (type == prefs::interfaceTypeVLAN && !vlanEntry(*interface.bsdName())) {
        fail(PreferencesError::status(PreferencesStatus::invalidArgument));
        return std::nullopt;
    }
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
        fail(PreferencesError::status(PreferencesStatus::failed, error.what()));
        return none;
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
    for (const auto& kernel : kernelInterfaces())
        if (kernel.bsdName == name) return interfaceFrom(kernel);
    return std::nullopt;
}

std::vector<NetworkInterface> NetworkPreferences::copyAllInterfaces() {
    std::vector<NetworkInterface> interfaces;
    for (const auto& kernel : kernelInterfaces())
        interfaces.push_back(interfaceFrom(kernel));
    return interfaces;
}

// --- VLANs ---

bool NetworkPreferences::checkVLANMTUFitsParent(const std::string& bsdName, int64_t mtu) {
    auto parent = prefs::stringMember(vlanEntry(bsdName), prefs::vlanDevice);
    if (!parent) return true;
    for (const auto& kernel : kernelInterfaces())
        if (kernel.bsdName == *parent && kernel.mtu && mtu > *kernel.mtu)
            return fail(PreferencesError::status(PreferencesStatus::invalidArgument,
                                                 "the MTU of the parent adapter " + *parent + " is only " +
                                                     std::to_string(*kernel.mtu)));
    return true;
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

std::optional<VLANInterface> NetworkPreferences::createVLAN(const NetworkInterface& physical, int64_t tag) {
    if (!physical.bsdName() || physical.bsdName()->empty() ||
        physical.interfaceType() != std::optional<std::string>(prefs::interfaceTypeEthernet) || tag < 1 ||
        tag > 4094) {
        fail(PreferencesError::status(PreferencesStatus::invalidArgument));
        return std::nullopt;
    }
    std::set<std::string> taken;
    for (const auto& vlan : copyAllVLANs()) {
        taken.insert(vlan.bsdName());
        Json* entry = vlanEntry(vlan.bsdName());
        if (prefs::stringMember(entry, prefs::vlanDevice) == physical.bsdName() &&
            prefs::integerMember(entry, prefs::vlanTag) == tag) {
            fail(PreferencesError::status(PreferencesStatus::keyExists));
            return std::nullopt;
        }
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
