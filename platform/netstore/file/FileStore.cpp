#include "platform/netstore/file/FileStore.h"

#include "platform/base/SystemError.h"
#include "platform/fs/Files.h"
#include "platform/net/NetworkChangeSource.h"
#include "platform/netstore/KernelInterfaces.h"
#include "platform/netstore/NetworkPreferencesKeys.h"
#include "platform/netstore/PreferencesJson.h"
#include "platform/wifi/WifiProfiles.h"
#include "platform/wifi/WifiSecrets.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <map>
#include <sys/stat.h>
#include <unordered_map>

namespace qen {

namespace {

bool isBlank(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](unsigned char c) { return std::isspace(c); });
}

Json parseStore(const std::string& bytes) {
    if (isBlank(bytes)) return Json::object();
    Json parsed = Json::parse(bytes, nullptr, false);
    if (parsed.is_discarded())
        throw PreferencesError::failed("The network configuration store is not valid JSON");
    if (!parsed.is_object())
        throw PreferencesError::failed("The network configuration store does not hold a dictionary");
    return parsed;
}

// The file's bytes; nothing when there is no file.
std::optional<std::string> readStoreFile(const std::filesystem::path& path) {
    try {
        return files::readFileIfExists(path);
    } catch (const SystemError& error) {
        throw PreferencesError::posix(error.code());
    }
}

// What tells one version of the store file from another without reading it: a commit
// replaces the file (a new inode, new times), and an edit in place changes its times. The
// times move with the kernel's clock tick, so only an edit in place to the same size within
// the tick of the file's last write would go unseen; every writer of the store replaces it.
struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::pair<time_t, long> modified{}, changed{};
    bool operator==(const FileIdentity&) const = default;
};

// Nothing when it cannot be told (the file cannot be looked at).
std::optional<FileIdentity> identityOf(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) return FileIdentity{};
        return std::nullopt;
    }
    return FileIdentity{true,
                        status.st_dev,
                        status.st_ino,
                        status.st_size,
                        {status.st_mtim.tv_sec, status.st_mtim.tv_nsec},
                        {status.st_ctim.tv_sec, status.st_ctim.tv_nsec}};
}

bool isUsableMTU(int64_t mtu) {
    return mtu >= 68 && mtu <= 65535;
}

// The MTU stored for each VLAN, by name: from the first service on it that stores a
// usable one, the current set's services first. One pass over the services, so that a
// store with many VLANs costs no more than reading it.
std::unordered_map<std::string, int64_t> storedVLANMTUs(const Json& contents) {
    std::unordered_map<std::string, int64_t> mtus;
    const Json* services = prefs::objectMember(&contents, prefs::networkServices);
    if (!services) return mtus;
    auto take = [&](const Json* service) {
        auto name =
            prefs::stringMember(prefs::objectMember(service, prefs::interfaceEntity), prefs::deviceName);
        if (!name) return;
        auto mtu = prefs::integerMember(prefs::objectMember(service, prefs::ethernetEntity), prefs::mtu);
        if (mtu && isUsableMTU(*mtu)) mtus.try_emplace(std::move(*name), *mtu);
    };
    if (auto current = prefs::stringMember(&contents, prefs::currentSet);
        current && current->starts_with("/Sets/")) {
        const Json* set =
            prefs::objectMember(prefs::objectMember(&contents, prefs::sets), current->substr(6));
        const Json* members = prefs::objectMember(prefs::objectMember(set, prefs::network), prefs::service);
        if (members) {
            prefs::MemberIndex byID;
            for (const auto& [serviceID, link] : members->items())
                take(byID.find(*services, serviceID));
        }
    }
    for (const auto& [serviceID, service] : services->items())
        take(&service);
    return mtus;
}

std::optional<int64_t> mtuIn(const std::unordered_map<std::string, int64_t>& mtus, const std::string& name) {
    auto found = mtus.find(name);
    return found == mtus.end() ? std::nullopt : std::optional<int64_t>(found->second);
}

using VLANPlans = std::map<std::string, std::optional<VLANLinkPlan>>;

// What the running system is to match for each VLAN of `contents`, by name; nothing
// for an entry without a usable parent or tag (it cannot be brought into force).
VLANPlans vlanPlans(const Json& contents) {
    VLANPlans plans;
    const auto mtus = storedVLANMTUs(contents);
    const Json* vlans = prefs::objectMember(prefs::objectMember(&contents, prefs::virtualNetworkInterfaces),
                                            prefs::vlanEntity);
    if (!vlans) return plans;
    for (const auto& [name, entry] : vlans->items()) {
        if (!entry.is_object()) continue;
        auto device = prefs::stringMember(&entry, prefs::vlanDevice);
        auto tag = prefs::integerMember(&entry, prefs::vlanTag);
        std::optional<VLANLinkPlan> plan;
        if (device && tag && *tag >= 1 && *tag <= 4094)
            plan = VLANLinkPlan{name, *device, *tag, mtuIn(mtus, name)};
        plans.emplace(name, std::move(plan));
    }
    return plans;
}

// Every VLAN of `contents` in the store's order; those that stand exactly as they were
// last brought into force (`applied`) are marked unchanged, so that a failure of theirs
// is not laid at the door of a change that never touched them.
ApplyPlan planFor(const Json& contents, const VLANPlans& applied) {
    ApplyPlan plan;
    const Json* vlans = prefs::objectMember(prefs::objectMember(&contents, prefs::virtualNetworkInterfaces),
                                            prefs::vlanEntity);
    std::set<std::string> present;
    const auto mtus = storedVLANMTUs(contents);
    if (vlans)
        for (const auto& [name, entry] : vlans->items()) {
            auto device = prefs::stringMember(&entry, prefs::vlanDevice);
            auto tag = prefs::integerMember(&entry, prefs::vlanTag);
            if (!entry.is_object()) continue;
            present.insert(name);
            if (!device || !tag || *tag < 1 || *tag > 4094) continue;
            plan.vlans.push_back({name, *device, *tag, mtuIn(mtus, name)});
            if (auto before = applied.find(name);
                before != applied.end() && before->second == plan.vlans.back())
                plan.unchangedVLANs.insert(name);
        }
    for (const auto& [name, before] : applied)
        if (!present.contains(name)) plan.removedVLANs.push_back(name);
    return plan;
}

class FileSession final : public StoreSession {
  public:
    explicit FileSession(FileStore::Options options) : options_(std::move(options)) {}

    StoreImage read() override {
        // Known only when the file stood still while it was read.
        const auto before = identityOf(options_.storeFile);
        auto bytes = readStoreFile(options_.storeFile);
        const auto after = identityOf(options_.storeFile);
        identity_ = before && before == after ? before : std::nullopt;
        StoreImage image;
        if (bytes) {
            image.contents = parseStore(*bytes);
            image.exists = true;
            image.fingerprint = std::move(*bytes);
        }
        // What another writer committed, it applied under the same lock.
        if (!known_ || known_->exists != image.exists || known_->fingerprint != image.fingerprint)
            applied_ = vlanPlans(image.contents);
        known_ = Known{image.exists, image.fingerprint};
        return image;
    }

    // The file is read again only when it is no longer the one last read or written, or the
    // caller holds another image than that one (it kept an earlier read).
    std::optional<StoreImage> readIfChanged(bool exists, const std::string& fingerprint) override {
        if (known_ && identity_ && known_->exists == exists && known_->fingerprint == fingerprint &&
            identityOf(options_.storeFile) == identity_)
            return std::nullopt;
        return read();
    }

    std::string commit(const Json&, const Json& after) override {
        std::string bytes;
        try {
            bytes = after.dump(2) + "\n";
        } catch (const Json::exception&) {
            throw PreferencesError::status(PreferencesStatus::invalidArgument,
                                           "The network configuration holds text that is not UTF-8");
        }
        try {
            files::ensureDirectory(options_.storeFile.parent_path());
            files::writeAtomically(options_.storeFile, bytes, 0644);
        } catch (const SystemError& error) {
            throw PreferencesError::posix(error.code());
        }
        known_ = Known{true, bytes};
        // The caller holds the store's lock: the file is the one just written.
        identity_ = identityOf(options_.storeFile);
        return bytes;
    }

    void apply(const Json& committed) override {
        if (!options_.applier) return;
        try {
            options_.applier->apply(planFor(committed, applied_));
        } catch (const std::exception& error) {
            throw PreferencesError::failed(error.what());
        }
        applied_ = vlanPlans(committed);
    }

  private:
    struct Known {
        bool exists;
        std::string fingerprint;
    };
    const FileStore::Options options_;
    std::optional<Known> known_;           // the file as this session last read or wrote it
    std::optional<FileIdentity> identity_; // known_'s file, when it can be told
    VLANPlans applied_;                    // the VLANs as the running system was last brought to them
};

} // namespace

FileStore::FileStore(Options options) : options_(std::move(options)) {}

std::unique_ptr<StoreSession> FileStore::session() {
    return std::make_unique<FileSession>(options_);
}

std::unique_ptr<NetworkChangeSource> FileStore::watchChanges(SerialQueue& queue,
                                                             std::function<void()> onChange) {
    return std::make_unique<NetworkChangeSource>(options_.storeFile, queue, std::move(onChange));
}

std::unique_ptr<WifiProfiles> FileStore::wifiProfiles() {
    return std::make_unique<KeyfileWifiProfiles>(options_.wifiDirectory, isWirelessInterface);
}

std::unique_ptr<WifiSecrets> FileStore::wifiSecrets() {
    return std::make_unique<KeyfileWifiSecrets>(options_.wifiDirectory);
}

std::string FileStore::defaultServiceName(const std::set<std::string>& taken,
                                          const std::string& interfaceName) const {
    if (!taken.contains(interfaceName)) return interfaceName;
    for (int n = 2;; ++n)
        if (std::string candidate = interfaceName + " " + std::to_string(n); !taken.contains(candidate))
            return candidate;
}

} // namespace qen
