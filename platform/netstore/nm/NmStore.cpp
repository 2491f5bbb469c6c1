#include "platform/netstore/nm/NmStore.h"

#include "platform/base/SystemError.h"
#include "platform/base/UniqueFd.h"
#include "platform/fs/Files.h"
#include "platform/net/InterfaceAddresses.h"
#include "platform/net/NetworkChangeSource.h"
#include "platform/netstore/StoreLock.h"
#include "platform/netstore/nm/NmWifi.h"
#include "platform/netstore/nm/ProfileMapping.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <map>
#include <set>

namespace qen {

namespace {

using namespace std::chrono_literals;

// How long a re-applied manual profile's address may take to reach the device.
constexpr auto reappliedAddressWait = 3s;

std::string profileName(const nm::Keyfile& keyfile, const std::string& uuid) {
    return keyfile.text("connection", "id").value_or(uuid);
}

// The first address of a manual profile ("10.0.20.5/24,10.0.20.1" in `address1`).
std::optional<InterfaceIPv4Address> firstAddress(const nm::Keyfile& keyfile) {
    const std::string value = keyfile.raw("ipv4", "address1").value_or("");
    const auto slash = value.find('/');
    if (slash == std::string::npos) return std::nullopt;
    in_addr parsed{};
    if (::inet_pton(AF_INET, value.substr(0, slash).c_str(), &parsed) != 1) return std::nullopt;
    const std::string prefix = value.substr(slash + 1, value.find(',') - slash - 1);
    int length = -1;
    auto [end, error] = std::from_chars(prefix.data(), prefix.data() + prefix.size(), length);
    if (error != std::errc() || end != prefix.data() + prefix.size() || length < 0 || length > 32)
        return std::nullopt;
    return InterfaceIPv4Address{ntohl(parsed.s_addr), length};
}

std::string addressText(const InterfaceIPv4Address& address) {
    in_addr raw{htonl(address.address)};
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &raw, text, sizeof text);
    return std::string(text) + "/" + std::to_string(address.prefix);
}

} // namespace

struct NmStore::Record {
    std::string checkpoint;
    std::vector<std::pair<std::string, std::string>> before; // UUID, keyfile
    std::vector<std::string> added;

    Json toJson() const {
        Json profiles = Json::array();
        for (const auto& [uuid, keyfile] : before)
            profiles.push_back(Json{{"uuid", uuid}, {"keyfile", keyfile}});
        return Json{{"checkpoint", checkpoint}, {"before", profiles}, {"added", added}};
    }

    static std::optional<Record> fromJson(const Json& json) {
        if (!json.is_object()) return std::nullopt;
        Record record;
        record.checkpoint = json.value("checkpoint", "");
        for (const auto& entry : json.value("before", Json::array()))
            if (entry.is_object() && entry.contains("uuid") && entry.contains("keyfile"))
                record.before.emplace_back(entry["uuid"].get<std::string>(),
                                           entry["keyfile"].get<std::string>());
        for (const auto& uuid : json.value("added", Json::array()))
            if (uuid.is_string()) record.added.push_back(uuid.get<std::string>());
        return record;
    }
};

// One reference's view: the profiles it last read, for the read-compare-write.
class NmSession final : public StoreSession {
  public:
    explicit NmSession(std::shared_ptr<NmStore> store) : store_(std::move(store)) {}

    StoreImage read() override {
        try {
            auto profiles = store_->client_.profiles();
            std::map<std::string, std::string> activeOn;
            for (const auto& device : store_->client_.devices())
                if (device.activeUUID) activeOn[*device.activeUUID] = device.interface;
            std::vector<KernelInterface> kernel;
            if (store_->options_.kernel) try {
                    kernel = store_->options_.kernel->list();
                } catch (const std::exception&) {
                    // Display names are a nicety; the profiles are read all the same.
                }
            read_.clear();
            std::vector<nm::ProfileView> views;
            for (auto& profile : profiles) {
                nm::ProfileView view{profile.uuid, nm::Keyfile::parse(profile.keyfile), profile.external,
                                     std::nullopt};
                if (auto found = activeOn.find(profile.uuid); found != activeOn.end())
                    view.activeInterface = found->second;
                views.push_back(std::move(view));
                read_[profile.uuid] = std::move(profile.keyfile);
            }
            StoreImage image;
            image.contents =
                nm::contentsFromProfiles(views, [&](const std::string& name) -> std::optional<std::string> {
                    for (const auto& entry : kernel)
                        if (entry.bsdName == name) return entry.displayName;
                    return std::nullopt;
                });
            image.exists = true;
            image.fingerprint = image.contents.dump();
            return image;
        } catch (const StoreError&) {
            throw;
        } catch (const std::exception& error) {
            throw StoreError(error.what());
        }
    }

    // Writing, reading back and (with activation on) activating are one step under one
    // checkpoint: a failed activation is undone together with the write.
    std::string commit(const Json& before, const Json& after) override {
        const auto oldIDs = nm::profileServiceIDs(before);
        const auto newIDs = nm::profileServiceIDs(after);
        auto contains = [](const std::vector<std::string>& ids, const std::string& id) {
            return std::find(ids.begin(), ids.end(), id) != ids.end();
        };
        struct Write {
            std::string serviceID;
            std::string uuid;
            enum { add, update, remove } kind;
        };
        std::vector<Write> writes;
        for (const auto& id : newIDs) {
            const std::string uuid = nm::uuidForService(id);
            if (!contains(oldIDs, id))
                writes.push_back({id, uuid, Write::add});
            else if (!(nm::ownedSettings(before, id) == nm::ownedSettings(after, id)))
                writes.push_back({id, uuid, Write::update});
        }
        for (const auto& id : oldIDs)
            if (!contains(newIDs, id)) writes.push_back({id, nm::uuidForService(id), Write::remove});
        std::string fingerprint = after.dump();
        if (writes.empty()) return fingerprint;

        NmStore::Record record;
        for (const auto& write : writes) {
            if (write.kind == Write::add) {
                record.added.push_back(write.uuid);
                continue;
            }
            auto found = read_.find(write.uuid);
            if (found == read_.end()) throw StoreError("NetworkManager has no profile " + write.uuid);
            record.before.emplace_back(write.uuid, found->second);
        }
        std::vector<std::string> wasActive;
        try {
            for (const auto& device : store_->client_.devices())
                if (device.activeUUID) wasActive.push_back(*device.activeUUID);
        } catch (const std::exception& error) {
            throw StoreError(error.what());
        }

        // The profiles this transaction started to write: only those are put back on
        // failure, so an edit another program made in the meantime stays.
        std::set<std::string> begun;
        try {
            // The record is written once, naming the checkpoint, before anything changes: a
            // helper that dies before it has changed nothing (the checkpoint expires by itself).
            record.checkpoint = store_->client_.createCheckpoint(store_->options_.rollbackTimeout);
            store_->writeRecord(record);
            // Another program's edit since this transaction read the profiles is never overwritten.
            for (const auto& write : writes) {
                if (write.kind == Write::add) {
                    if (store_->client_.profile(write.uuid))
                        throw nm::NmError("a profile with UUID " + write.uuid + " already exists");
                    continue;
                }
                auto current = store_->client_.profile(write.uuid);
                const std::string& read = read_.at(write.uuid);
                if (!current || current->keyfile != read)
                    throw nm::NmError("the profile “" + profileName(nm::Keyfile::parse(read), write.uuid) +
                                      "” was changed by another program since it was read");
            }
            std::vector<std::pair<std::string, std::string>> written; // UUID, normalised keyfile
            for (const auto& write : writes) {
                begun.insert(write.uuid);
                if (write.kind == Write::remove) {
                    store_->client_.remove(write.uuid);
                    continue;
                }
                nm::Keyfile base;
                if (write.kind == Write::update) base = nm::Keyfile::parse(read_.at(write.uuid));
                const std::string text = nm::writeProfile(before, after, write.serviceID, base).serialise();
                if (write.kind == Write::add)
                    store_->client_.add(text);
                else
                    store_->client_.update(write.uuid, text);
                written.emplace_back(write.uuid, nm::Client::normalise(text));
            }
            for (const auto& [uuid, intended] : written) {
                auto stored = store_->client_.profile(uuid);
                auto wanted = nm::Keyfile::parse(intended);
                if (!stored || !nm::ownedSettingsEqual(nm::Keyfile::parse(stored->keyfile), wanted))
                    throw nm::NmError("NetworkManager did not keep the settings of “" +
                                      profileName(wanted, uuid) + "”");
            }
            if (store_->options_.activate) {
                std::vector<std::string> uuids;
                for (const auto& entry : written)
                    uuids.push_back(entry.first);
                store_->activateChanged(uuids, wasActive);
            }
            store_->client_.destroyCheckpoint(record.checkpoint);
            std::error_code ignored;
            std::filesystem::remove(store_->options_.recoveryRecord, ignored);
            return fingerprint;
        } catch (const std::exception& error) {
            const std::string text = error.what();
            NmStore::Record undo = record;
            std::erase_if(undo.before, [&](const auto& entry) { return !begun.contains(entry.first); });
            std::erase_if(undo.added, [&](const auto& uuid) { return !begun.contains(uuid); });
            try {
                store_->rollBack(undo);
            } catch (const std::exception& rollback) {
                throw StoreError(text + "; undoing the change failed too: " + rollback.what());
            }
            throw StoreError(text);
        }
    }

    // NetworkManager put the change into force in the commit.
    void apply(const Json&) override {}

  private:
    std::shared_ptr<NmStore> store_;
    std::map<std::string, std::string> read_; // UUID → keyfile as last read
};

NmStore::NmStore(Options options)
    : options_(std::move(options)), client_(options_.busAddress, options_.callDeadline) {}

std::unique_ptr<StoreSession> NmStore::session() {
    return std::make_unique<NmSession>(shared_from_this());
}

std::unique_ptr<NetworkChangeSource> NmStore::watchChanges(SerialQueue& queue,
                                                           std::function<void()> onChange) {
    // NetworkManager's profiles change without any file of ours: its signals and the
    // kernel's link events are the notifications.
    try {
        client_.ensureRunning();
    } catch (const nm::NmError& error) {
        throw StoreUnavailable(error.what());
    }
    auto source = std::make_unique<NetworkChangeSource>(std::filesystem::path(), queue, onChange);
    client_.watchChanges([&queue, onChange] { queue.async(onChange); });
    return source;
}

void NmStore::whenAvailable(std::function<void()> available) {
    client_.whenRunning(std::move(available));
}

void NmStore::stopCallbacks() {
    client_.whenRunning(nullptr);
    client_.watchChanges(nullptr);
}

std::unique_ptr<WifiProfiles> NmStore::wifiProfiles() {
    // NetworkManager keeps profiles for an adapter that is not plugged in now, so its client
    // serves such an adapter as well as nmcli would; a link that is there must be Wi-Fi.
    auto mayBeWireless = [](const std::string& name) {
        return kernelHasInterface(name) ? isWirelessInterface(name) : true;
    };
    return std::make_unique<NmWifiProfiles>(client_, mayBeWireless);
}

std::unique_ptr<WifiSecrets> NmStore::wifiSecrets() {
    return std::make_unique<NmWifiSecrets>(client_);
}

std::string NmStore::defaultServiceName(const std::set<std::string>& taken, const std::string&) const {
    for (int n = 1;; ++n)
        if (std::string candidate = "Wired connection " + std::to_string(n); !taken.contains(candidate))
            return candidate;
}

void NmStore::writeRecord(const Record& record) const {
    files::ensureDirectory(options_.recoveryRecord.parent_path());
    files::writeAtomically(options_.recoveryRecord, record.toJson().dump(1) + "\n", 0600);
}

void NmStore::rollBack(const Record& record) {
    std::string problems;
    auto note = [&](const std::string& text) { problems += (problems.empty() ? "" : "; ") + text; };
    if (!record.checkpoint.empty()) try {
            client_.rollbackCheckpoint(record.checkpoint);
        } catch (const nm::NmError& error) {
            // Gone with a restart of NetworkManager or its own timeout: the steps below do the work.
            if (std::string(error.what()).find("does not exist") == std::string::npos) note(error.what());
        }
    for (const auto& uuid : record.added)
        try {
            if (client_.profile(uuid)) client_.remove(uuid);
        } catch (const nm::NmError& error) {
            note(error.what());
        }
    // The rollback restores only profiles that are active somewhere.
    for (const auto& [uuid, keyfile] : record.before)
        try {
            auto current = client_.profile(uuid);
            if (!current)
                client_.add(keyfile);
            else if (current->keyfile != keyfile)
                client_.update(uuid, keyfile);
        } catch (const nm::NmError& error) {
            note(error.what());
        }
    if (!problems.empty()) throw nm::NmError(problems);
    std::error_code ignored;
    std::filesystem::remove(options_.recoveryRecord, ignored);
}

void NmStore::activateChanged(const std::vector<std::string>& uuids,
                              const std::vector<std::string>& wasActive) {
    std::map<std::string, nm::Device> devices;
    for (auto& device : client_.devices())
        devices[device.interface] = device;
    // A device NetworkManager can use now: present, managed, with a link.
    auto usable = [&](const std::optional<std::string>& name) {
        if (!name) return false;
        auto found = devices.find(*name);
        return found != devices.end() && found->second.real && found->second.usable;
    };
    // One deadline for the whole apply, however many profiles it activates.
    const auto deadline = std::chrono::steady_clock::now() + options_.activationDeadline;
    for (const auto& uuid : uuids) {
        auto profile = client_.profile(uuid);
        if (!profile) throw nm::NmError("NetworkManager has no profile " + uuid);
        auto keyfile = nm::Keyfile::parse(profile->keyfile);
        if (keyfile.raw("connection", "autoconnect") == "false") continue;
        auto interface = keyfile.text("connection", "interface-name");
        const bool isVLAN = keyfile.raw("connection", "type") == "vlan";
        const bool manual = keyfile.raw("ipv4", "method") == "manual";
        // "Activated" is NetworkManager's word; the address on the device is the user's. With
        // IPv4 allowed to fail (its default), a profile is activated on IPv6 alone when the
        // address could not be set, for one when another host on the link holds it. A
        // re-applied profile gets its address a moment after the call returns.
        auto requireAddress = [&](std::chrono::steady_clock::time_point until) {
            if (!manual || !interface) return;
            auto wanted = firstAddress(keyfile);
            if (!wanted)
                throw nm::NmError("the profile “" + profileName(keyfile, uuid) + "” has no IPv4 address");
            if (!waitForIPv4Address(*interface, *wanted, until))
                throw nm::NmError("NetworkManager activated “" + profileName(keyfile, uuid) + "” but " +
                                  *interface + " does not have the address " + addressText(*wanted));
        };
        // An adapter (or VLAN parent) that is absent: the profile is saved and waits for it.
        if (!usable(isVLAN ? keyfile.text("vlan", "parent") : interface)) continue;
        if (!isVLAN && std::find(wasActive.begin(), wasActive.end(), uuid) != wasActive.end()) {
            bool reapplied = false;
            try {
                client_.reapply(*interface);
                reapplied = true;
            } catch (const nm::NmError&) {
                // Some changes cannot be reapplied; activating the profile again takes them all.
            }
            if (reapplied) {
                requireAddress(std::min(deadline, std::chrono::steady_clock::now() + reappliedAddressWait));
                continue;
            }
        }
        const std::string active = client_.activate(uuid);
        // A DHCP lease is never waited for: layer 2 is enough.
        switch (client_.awaitActivation(
            active, manual ? nm::Client::Wait::activated : nm::Client::Wait::layer2, deadline)) {
        case nm::Client::Activation::reached:
            break;
        case nm::Client::Activation::failed:
            throw nm::NmError("the activation of “" + profileName(keyfile, uuid) + "” failed");
        case nm::Client::Activation::unfinished:
            throw nm::NmError("the activation of “" + profileName(keyfile, uuid) +
                              "” did not finish in time");
        }
        requireAddress(std::chrono::steady_clock::now());
    }
}

void NmStore::recover() {
    if (!files::exists(options_.recoveryRecord)) return;
    auto lock = StoreLock::acquire(options_.lockFile, true);
    try {
        auto text = files::readFile(options_.recoveryRecord);
        if (!text) return; // another process finished it meanwhile
        auto record = Record::fromJson(Json::parse(*text, nullptr, false));
        if (!record)
            throw StoreError("The recovery record " + options_.recoveryRecord.string() + " is damaged");
        client_.ensureRunning();
        rollBack(*record);
    } catch (const StoreError&) {
        throw;
    } catch (const std::exception& error) {
        throw StoreError(error.what());
    }
}

} // namespace qen
