#include "platform/netstore/nm/NmStore.h"

#include "platform/base/SystemError.h"
#include "platform/base/UniqueFd.h"
#include "platform/fs/Files.h"
#include "platform/net/InterfaceAddresses.h"
#include "platform/net/NetworkChangeSource.h"
#include "platform/netstore/StoreLock.h"
#include "platform/netstore/nm/CheckpointClock.h"
#include "platform/netstore/nm/ContentsDigest.h"
#include "platform/netstore/nm/NmWifi.h"
#include "platform/netstore/nm/ProfileMapping.h"
#include "platform/netstore/nm/TransactionRecord.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <fcntl.h>
#include <map>
#include <set>

namespace qen {

namespace {

using namespace std::chrono_literals;

// How long a re-applied manual profile's address may take to reach the device.
constexpr auto reappliedAddressWait = 3s;

std::string profileName(const Keyfile& keyfile, const std::string& uuid) {
    return keyfile.text("connection", "id").value_or(uuid);
}

// The first address of a manual profile ("10.0.20.5/24,10.0.20.1" in `address1`).
std::optional<InterfaceIPv4Address> firstAddress(const Keyfile& keyfile) {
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

std::string changedByAnother(const std::string& keyfile, const std::string& uuid) {
    return "the profile “" + profileName(Keyfile::parse(keyfile), uuid) +
           "” was changed by another program since it was read";
}

std::string addressText(const InterfaceIPv4Address& address) {
    in_addr raw{htonl(address.address)};
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &raw, text, sizeof text);
    return std::string(text) + "/" + std::to_string(address.prefix);
}

} // namespace

// One reference's view: the profiles it last read, for the read-compare-write.
class NmSession final : public StoreSession {
  public:
    explicit NmSession(std::shared_ptr<NmStore> store) : store_(std::move(store)) {}

    // From libnm's cache, without secrets: the image needs none, and the commit asks
    // NetworkManager itself for each profile it changes.
    StoreImage read() override {
        auto [read, contents] = store_->read();
        read_ = std::move(read);
        return {std::move(contents), true, read_->fingerprint};
    }

    // The image depends on the profiles (the cache's generation says whether they changed),
    // the devices they are active on and the kernel's display names; the last two are
    // cheap to ask for again. A commit of this session's own bumps the generation.
    std::optional<StoreImage> readIfChanged(bool exists, const std::string& fingerprint) override {
        try {
            if (read_ && exists && read_->fingerprint == fingerprint &&
                read_->generation == store_->client_.cacheGeneration() &&
                read_->inputs == store_->currentInputs())
                return std::nullopt;
        } catch (const std::exception& error) {
            throw PreferencesError::failed(error.what());
        }
        return read();
    }

    // Writing, reading back and (with activation on) activating are one step under one
    // checkpoint: a failed activation is undone together with the write.
    std::string commit(const Json& before, const Json& after) override {
        // The caller holds the store's lock: a record now is no other process's transaction in
        // flight but one left unfinished, and it is undone before anything else is written.
        try {
            store_->recoverHeld();
        } catch (const PreferencesError& error) {
            throw PreferencesError::failed(
                std::string("an earlier change that did not finish could not be undone: ") + error.what());
        }
        const auto oldIDs = nm::profileServiceIDs(before);
        const auto newIDs = nm::profileServiceIDs(after);
        const std::set<std::string> oldSet(oldIDs.begin(), oldIDs.end()),
            newSet(newIDs.begin(), newIDs.end());
        const auto changedIDs = nm::changedProfileServiceIDs(before, after);
        const std::set<std::string> changed(changedIDs.begin(), changedIDs.end());
        struct Write {
            std::string serviceID;
            std::string uuid;
            enum { add, update, remove } kind;
            std::string text; // the profile to write (add, update)
        };
        std::vector<Write> writes;
        for (const auto& id : newIDs) {
            const std::string uuid = nm::uuidForService(id);
            if (!oldSet.contains(id))
                writes.push_back({id, uuid, Write::add, {}});
            else if (changed.contains(id))
                writes.push_back({id, uuid, Write::update, {}});
        }
        for (const auto& id : oldIDs)
            if (!newSet.contains(id)) writes.push_back({id, nm::uuidForService(id), Write::remove, {}});
        std::string fingerprint = nm::contentsDigest(after);
        if (writes.empty()) return fingerprint;

        nm::TransactionRecord record;
        std::vector<nm::Device> devices;
        try {
            for (auto& write : writes) {
                std::optional<nm::Profile> current;
                if (write.kind != Write::add) {
                    // The read has no secrets; the before-image (for the record and as the base of
                    // the write, so that an update keeps them) is asked for with every one.
                    const std::string* wasRead = keyfileRead(write.uuid);
                    if (!wasRead)
                        throw PreferencesError::failed("NetworkManager has no profile " + write.uuid);
                    current = store_->client_.profile(write.uuid);
                    if (!current || !nm::sameProfile(nm::Client::withoutSecrets(current->keyfile), *wasRead))
                        throw PreferencesError::failed(changedByAnother(*wasRead, write.uuid));
                    record.profiles.push_back({write.uuid, current->keyfile, {}, false});
                }
                if (write.kind != Write::remove)
                    write.text = nm::writeProfile(before, after, write.serviceID,
                                                  current ? Keyfile::parse(current->keyfile) : Keyfile())
                                     .serialise();
            }
            devices = store_->client_.devices();
        } catch (const PreferencesError&) {
            throw;
        } catch (const std::exception& error) {
            throw PreferencesError::failed(error.what());
        }
        std::vector<std::string> wasActive;
        for (const auto& device : devices)
            if (device.activeUUID) wasActive.push_back(*device.activeUUID);

        // The checkpoint covers only the devices this transaction touches: those it activates a
        // profile on and those whose active profile it changes. Whatever is active on them is
        // recorded too, so that its rollback is never let loose on another program's edit.
        std::set<std::string> touched;
        for (const auto& write : writes) {
            std::optional<std::string> interface;
            if (write.kind != Write::remove && store_->options_.activate)
                interface = Keyfile::parse(write.text).text("connection", "interface-name");
            for (const auto& device : devices)
                if (device.real && (device.interface == interface || device.activeUUID == write.uuid))
                    touched.insert(device.interface);
        }
        // A profile NetworkManager generated for a device configured outside it is not: it goes
        // when the device takes another profile, and only the checkpoint's rollback brings it back.
        std::vector<std::string> generated;
        try {
            for (const auto& device : devices) {
                if (!touched.contains(device.interface) || !device.activeUUID ||
                    record.find(*device.activeUUID))
                    continue;
                if (read_ && read_->external.contains(*device.activeUUID))
                    generated.push_back(*device.activeUUID);
                else if (auto active = store_->client_.profile(*device.activeUUID))
                    record.profiles.push_back({active->uuid, active->keyfile, {}, false});
            }
        } catch (const std::exception& error) {
            throw PreferencesError::failed(error.what());
        }
        // The longest a write (compare, write, read back) and the apply may take.
        const auto writeStep = nm::CheckpointClock::callsOf(3, store_->options_.callDeadline);
        const auto applyStep = store_->options_.activationDeadline +
                               nm::CheckpointClock::callsOf(1, store_->options_.callDeadline);
        nm::CheckpointClock checkpoint(store_->client_, store_->options_.rollbackTimeout);

        try {
            // The record is on disk before anything changes, and again after each step that does.
            store_->writeRecord(record);
            if (!touched.empty()) {
                record.checkpoint = checkpoint.create({touched.begin(), touched.end()}, writeStep);
                store_->writeRecord(record);
            }
            // Another program's edit since this transaction read a profile is never overwritten:
            // each profile is compared right before its write with its before-image, which was
            // found to be what the session read. NetworkManager has no version check on Update2,
            // so the compare and the write are two calls and nothing runs between them.
            auto unchanged = [&](const Write& write) {
                auto current = store_->client_.profile(write.uuid);
                if (write.kind == Write::add) {
                    if (current) throw nm::NmError("a profile with UUID " + write.uuid + " already exists");
                    return;
                }
                if (!current || !nm::sameProfile(current->keyfile, record.find(write.uuid)->before))
                    throw nm::NmError(changedByAnother(*keyfileRead(write.uuid), write.uuid));
            };
            std::vector<std::string> written;
            for (const auto& write : writes) {
                // What is about to be written is recorded first: a helper that dies right after the
                // call still leaves a record that recognises it.
                nm::TransactionRecord::Profile* entry = record.find(write.uuid);
                if (write.kind == Write::remove)
                    entry->deleted = true;
                else if (entry)
                    entry->written.push_back(nm::Client::normalise(write.text));
                else
                    record.added.push_back(write.uuid);
                store_->writeRecord(record);
                checkpoint.before(writeStep);
                try {
                    unchanged(write);
                } catch (const nm::NmError&) {
                    // Not written after all: the profile is another program's now.
                    if (write.kind == Write::remove)
                        entry->deleted = false;
                    else if (entry)
                        entry->written.pop_back();
                    else
                        record.added.pop_back();
                    throw;
                }
                if (write.kind == Write::remove) {
                    store_->client_.remove(write.uuid);
                    continue;
                }
                if (entry)
                    store_->client_.update(write.uuid, write.text);
                else
                    store_->client_.add(write.text);
                // Read back at once: what NetworkManager keeps is what a recovery will recognise as ours.
                auto stored = store_->client_.profile(write.uuid);
                auto wanted = Keyfile::parse(write.text);
                if (!stored || !nm::ownedSettingsEqual(Keyfile::parse(stored->keyfile), wanted))
                    throw nm::NmError("NetworkManager did not keep the settings of “" +
                                      profileName(wanted, write.uuid) + "”");
                if (entry && !nm::sameProfile(stored->keyfile, entry->written.back())) {
                    entry->written.push_back(stored->keyfile);
                    store_->writeRecord(record);
                }
                written.push_back(write.uuid);
            }
            if (store_->options_.activate) {
                checkpoint.before(applyStep);
                store_->activateChanged(written, wasActive);
            }
            if (!record.checkpoint.empty()) store_->client_.destroyCheckpoint(record.checkpoint);
            store_->removeRecord();
            return fingerprint;
        } catch (const std::exception& error) {
            std::string text = error.what();
            StoreRecovery undone;
            try {
                // The record as it stands now (a write found not to be made is out of it), in case
                // the undo fails and it is left for a later recovery. Best effort: a record that
                // cannot be written (a full disk) must not keep the undo from running.
                store_->writeRecord(record);
            } catch (const std::exception&) {
            }
            try {
                undone = store_->rollBack(record);
            } catch (const std::exception& rollback) {
                throw PreferencesError::status(PreferencesStatus::undoPending,
                                               text + "; undoing the change failed too: " + rollback.what());
            }
            for (const auto& name : undone.leftAlone)
                text += "; “" + name + "” was changed by another program meanwhile and is left as it is";
            // The rollback brings a generated profile back as a saved one, on disk: it goes back
            // into memory, where it was.
            for (const auto& uuid : generated)
                try {
                    if (auto current = store_->client_.profile(uuid); current && !current->unsaved)
                        store_->client_.keepInMemoryOnly(uuid);
                } catch (const nm::NmError& failure) {
                    text += "; the profile NetworkManager keeps for a device configured outside it (" + uuid +
                            ") stays saved on disk: " + failure.what();
                }
            throw PreferencesError::failed(text);
        }
    }

    // NetworkManager put the change into force in the commit.
    void apply(const Json&) override {}

  private:
    const std::string* keyfileRead(const std::string& uuid) const {
        if (!read_) return nullptr;
        auto found = read_->keyfiles.find(uuid);
        return found == read_->keyfiles.end() ? nullptr : &found->second;
    }

    std::shared_ptr<NmStore> store_;
    std::shared_ptr<const NmStore::Read> read_; // what this session last read
};

NmStore::NmStore(Options options)
    : options_(std::move(options)), client_(options_.busAddress, options_.callDeadline) {}

NmStore::ReadInputs NmStore::currentInputs() {
    ReadInputs inputs;
    for (const auto& device : client_.devices())
        if (device.activeUUID) inputs.activeOn[*device.activeUUID] = device.interface;
    if (options_.kernel) try {
            inputs.kernel = options_.kernel->list();
        } catch (const std::exception&) {
            // Display names are a nicety; the profiles are read all the same.
        }
    return inputs;
}

std::pair<std::shared_ptr<const NmStore::Read>, Json> NmStore::read() {
    try {
        // The inputs first: a read made of older ones than it records is found moved next time.
        ReadInputs inputs = currentInputs();
        {
            std::lock_guard lock(readLock_);
            if (lastRead_ && lastRead_->generation == client_.cacheGeneration() &&
                lastRead_->inputs == inputs)
                return {lastRead_, contentsOf(*lastRead_)};
        }
        auto cached = client_.cachedProfiles();
        auto made = std::make_shared<Read>();
        made->generation = cached.generation;
        std::lock_guard lock(readLock_);
        Json contents = contentsOf(cached.profiles, inputs.activeOn, inputs.kernel, made->services);
        made->fingerprint = nm::contentsDigest(contents);
        for (auto& profile : cached.profiles) {
            if (profile.external || profile.transient) made->external.insert(profile.uuid);
            made->keyfiles.try_emplace(profile.uuid, std::move(profile.keyfile));
        }
        made->inputs = std::move(inputs);
        lastRead_ = std::move(made);
        return {lastRead_, std::move(contents)};
    } catch (const PreferencesError&) {
        throw;
    } catch (const std::exception& error) {
        throw PreferencesError::failed(error.what());
    }
}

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

Json NmStore::contentsOf(const Read& read) const {
    std::vector<const nm::MappedService*> services;
    services.reserve(read.services.size());
    for (const auto& uuid : read.services)
        services.push_back(&*mapped_.at(uuid).service);
    return nm::contentsFromServices(services);
}

Json NmStore::contentsOf(const std::vector<nm::Profile>& profiles,
                         const std::map<std::string, std::string>& activeOn,
                         const std::vector<KernelInterface>& kernel, std::vector<std::string>& serviceUUIDs) {
    auto displayName = [&](const std::string& name) -> std::optional<std::string> {
        for (const auto& entry : kernel)
            if (entry.bsdName == name) return entry.displayName;
        return std::nullopt;
    };
    std::unordered_map<std::string, Mapped> now;
    std::vector<const nm::MappedService*> services;
    // Entries are moved out of mapped_ as they are reused: should anything below throw, none of
    // them may be taken for valid by the next read.
    struct ForgetUnlessDone {
        std::unordered_map<std::string, Mapped>& mapped;
        bool done = false;
        ~ForgetUnlessDone() {
            if (!done) mapped.clear();
        }
    } forget{mapped_};
    // Until this read is the last, the last read's mappings are gone.
    lastRead_.reset();
    for (const auto& profile : profiles) {
        Mapped wanted{profile.cacheStamp, profile.external || profile.transient, std::nullopt, std::nullopt,
                      std::nullopt};
        if (auto found = activeOn.find(profile.uuid); found != activeOn.end())
            wanted.activeInterface = found->second;
        auto known = mapped_.find(profile.uuid);
        if (known != mapped_.end() && wanted.stamp != 0 && known->second.stamp == wanted.stamp &&
            known->second.generated == wanted.generated &&
            known->second.activeInterface == wanted.activeInterface &&
            (!known->second.displayName ||
             displayName(known->second.displayName->first) == known->second.displayName->second)) {
            wanted.displayName = std::move(known->second.displayName);
            wanted.service = std::move(known->second.service);
        } else {
            // The one display name the mapping looks up is remembered with what it was.
            auto recorded = [&](const std::string& name) {
                auto found = displayName(name);
                wanted.displayName.emplace(name, found);
                return found;
            };
            wanted.service = nm::mapService(
                {profile.uuid, Keyfile::parse(profile.keyfile), wanted.generated, wanted.activeInterface},
                recorded);
        }
        // NetworkManager never lists a UUID twice; should it, the first counts.
        auto [entry, added] = now.try_emplace(profile.uuid, std::move(wanted));
        if (added && entry->second.service) {
            services.push_back(&*entry->second.service);
            serviceUUIDs.push_back(profile.uuid);
        }
    }
    Json contents = nm::contentsFromServices(services);
    mapped_ = std::move(now);
    forget.done = true;
    return contents;
}

void NmStore::writeRecord(const nm::TransactionRecord& record) const {
    files::ensureDirectory(options_.recoveryRecord.parent_path());
    files::writeAtomically(options_.recoveryRecord, record.toJson().dump(1) + "\n", 0600);
}

void NmStore::removeRecord() const {
    std::error_code ignored;
    std::filesystem::remove(options_.recoveryRecord, ignored);
}

StoreRecovery NmStore::rollBack(const nm::TransactionRecord& record) {
    StoreRecovery report;
    std::string problems;
    auto note = [&](const std::string& text) { problems += (problems.empty() ? "" : "; ") + text; };
    // Whether a profile is as this transaction found or left it: the same as before, one of the
    // images it wrote, or gone because it deleted it. Anything else is another program's doing.
    auto asLeft = [](const nm::TransactionRecord::Profile& entry, const std::optional<nm::Profile>& current) {
        if (!current) return entry.deleted;
        if (nm::sameProfile(current->keyfile, entry.before)) return true;
        return std::any_of(entry.written.begin(), entry.written.end(), [&](const std::string& image) {
            return nm::sameProfile(current->keyfile, image);
        });
    };
    auto gone = [](const nm::NmError& error) {
        // Gone with a restart of NetworkManager or its own timeout: the steps below do the work.
        return std::string(error.what()).find("does not exist") != std::string::npos;
    };
    if (!record.checkpoint.empty()) {
        // NetworkManager's rollback puts back the profiles active on the checkpoint's devices as
        // they were, whoever changed them since: only when nobody else did. Its own timeout
        // must not roll it back while that is found out.
        try {
            client_.extendCheckpoint(record.checkpoint, options_.rollbackTimeout);
        } catch (const nm::NmError&) {
            // Gone already: the steps below tell.
        }
        bool othersEdited = false;
        for (const auto& entry : record.profiles)
            othersEdited = othersEdited || !asLeft(entry, client_.profile(entry.uuid));
        try {
            if (othersEdited)
                client_.destroyCheckpoint(record.checkpoint);
            else
                client_.rollbackCheckpoint(record.checkpoint);
        } catch (const nm::NmError& error) {
            if (!gone(error)) note(error.what());
        }
    }
    for (const auto& uuid : record.added)
        try {
            if (client_.profile(uuid)) client_.remove(uuid);
        } catch (const nm::NmError& error) {
            note(error.what());
        }
    // The checkpoint puts back only profiles that were active; the others come from the record.
    std::set<std::string> putBack;
    for (const auto& entry : record.profiles) {
        if (entry.written.empty() && !entry.deleted) continue; // never written by this transaction
        try {
            auto current = client_.profile(entry.uuid);
            if (current && nm::sameProfile(current->keyfile, entry.before)) continue;
            if (!asLeft(entry, current)) {
                report.leftAlone.push_back(
                    profileName(Keyfile::parse(current ? current->keyfile : entry.before), entry.uuid));
                continue;
            }
            if (!current) {
                client_.add(entry.before);
            } else {
                client_.update(entry.uuid, entry.before);
                putBack.insert(entry.uuid);
            }
        } catch (const nm::NmError& error) {
            note(error.what());
        }
    }
    try {
        reapplyWhereActive(putBack);
    } catch (const nm::NmError& error) {
        note(error.what());
    }
    if (!problems.empty()) throw nm::NmError(problems);
    removeRecord();
    return report;
}

void NmStore::reapplyWhereActive(const std::set<std::string>& uuids) {
    if (uuids.empty()) return;
    for (const auto& device : client_.devices()) {
        if (!device.activeUUID || !uuids.contains(*device.activeUUID)) continue;
        try {
            client_.reapply(device.interface);
        } catch (const nm::NmError&) {
            // Not reapplicable (or still activating): activated again, it takes the whole profile.
            client_.activate(*device.activeUUID);
        }
    }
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
        auto keyfile = Keyfile::parse(profile->keyfile);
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

StoreRecovery NmStore::recover() {
    if (!files::exists(options_.recoveryRecord)) return {};
    auto lock = StoreLock::acquire(options_.lockFile, true);
    return recoverHeld();
}

StoreRecovery NmStore::recoverHeld() {
    try {
        auto text = files::readFileIfExists(options_.recoveryRecord);
        if (!text) return {}; // nothing unfinished, or another process finished it meanwhile
        auto record = nm::TransactionRecord::fromJson(Json::parse(*text, nullptr, false));
        if (!record)
            throw PreferencesError::failed("The recovery record " + options_.recoveryRecord.string() +
                                           " is damaged");
        client_.ensureRunning();
        StoreRecovery report = rollBack(*record);
        report.undone = true;
        return report;
    } catch (const PreferencesError&) {
        throw;
    } catch (const std::exception& error) {
        throw PreferencesError::failed(error.what());
    }
}

} // namespace qen
