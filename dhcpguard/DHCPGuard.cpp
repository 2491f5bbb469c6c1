#include "dhcpguard/DHCPGuard.h"

#include "dhcpguard/GuardEvents.h"
#include "protocol/Bilingual.h"

#include <algorithm>
#include <set>
#include <utility>

namespace qen {

// Found off, the guard's known services may miss what was created before this process: the
// first check once it is on registers, whether or not the guard could watch in between.
DHCPGuard::DHCPGuard(Context context) : context_(context), registerOnNextCheck_(switchedOff()) {}

DHCPGuard::~DHCPGuard() {
    // Expired on the queue, between two tasks: a task that checks it either runs
    // whole before this or not at all.
    context_.work.sync([this] { alive_.reset(); });
}

std::function<void()> DHCPGuard::whileAlive(std::function<void()> task) {
    return [weak = std::weak_ptr<int>(alive_), task = std::move(task)] {
        if (weak.lock()) task();
    };
}

std::unique_ptr<NetworkChangeSource> DHCPGuard::start(const SourceOpener& open) {
    std::unique_ptr<NetworkChangeSource> source;
    try {
        source = open(whileAlive([this] { scheduleCheck(); }));
    } catch (const std::exception& error) {
        context_.log.error(std::string("DHCP guard: no change notifications: ") + error.what());
    }
    if (!source) {
        record(guard_events::cannotMonitor());
        return nullptr;
    }
    // The check is asked for now and runs once the repair's read and writes are done.
    repairVirtualServices();
    runCheck();
    return source;
}

void DHCPGuard::scheduleCheck() {
    const std::int64_t generation = ++context_.generation;
    context_.work.asyncAfter(debounceDelay, whileAlive([this, generation] {
                                 if (context_.generation == generation) runCheck();
                             }));
}

void DHCPGuard::readThen(std::function<void(const Snapshot&, const std::string&)> then) {
    reads_.async([this, then = std::move(then)] {
        std::optional<ConfigurationSnapshot> read;
        std::string error;
        try {
            read = context_.reader.tryReadConfiguration();
        } catch (const PreferencesError& failure) {
            error = failure.what();
        }
        Snapshot snapshot = std::make_shared<const std::optional<ConfigurationSnapshot>>(std::move(read));
        context_.work.async(whileAlive([then, snapshot, error] { then(snapshot, error); }));
    });
}

void DHCPGuard::waitForReads() {
    for (;;) {
        // Each read asked for so far has handed its result to the work queue when this returns, and
        // the work queue's sync runs behind those hand-overs.
        reads_.sync([] {});
        if (!context_.work.sync([this] { return reading_; })) return;
    }
}

bool DHCPGuard::switchedOff() const {
    return context_.state.initialized && !context_.state.dhcpGuardEnabled;
}

void DHCPGuard::switched(bool on) {
    if (!on) {
        registerOnNextCheck_ = true;
        return;
    }
    if (registerOnNextCheck_) runCheck();
}

bool DHCPGuard::runCheck() {
    if (switchedOff()) {
        registerOnNextCheck_ = true;
        return false;
    }
    if (reading_) {
        checkAgain_ = true;
        return true;
    }
    reading_ = true;
    readThen([this, knownBefore = context_.state.knownServiceIDs](const Snapshot& snapshot,
                                                                  const std::string& error) {
        decide(*snapshot, error, knownBefore);
        ++checksRun_;
        readDone();
    });
    return true;
}

void DHCPGuard::readDone() {
    reading_ = false;
    if (std::exchange(checkAgain_, false)) runCheck();
}

void DHCPGuard::decide(const std::optional<ConfigurationSnapshot>& snapshot, const std::string& error,
                       const std::set<std::string>& knownBefore) {
    HelperState& state = context_.state;
    // An unreadable store is not a store without services: taken as empty, it would
    // make every service new at the next good read.
    if (!snapshot) {
        context_.log.error("DHCP guard: the network configuration cannot be read (" + error +
                           "); nothing was changed");
        return;
    }
    std::set<std::string> current;
    for (const auto& service : snapshot->services)
        current.insert(service.id);
    // Services that became known while the store was read (the helper's own new ones) stay
    // known, whether the read saw them or not.
    for (const auto& id : state.knownServiceIDs)
        if (!knownBefore.contains(id)) current.insert(id);

    if (!state.initialized) {
        state.knownServiceIDs = current;
        state.initialized = true;
        registerOnNextCheck_ = false;
        save();
        record(guard_events::registered(current.size(), snapshot->services));
        return;
    }
    // Switched off while the store was read: the check is the next switch-on's.
    if (!state.dhcpGuardEnabled) return;
    if (std::exchange(registerOnNextCheck_, false)) {
        // What was created while the guard was off becomes known and is never touched.
        if (state.knownServiceIDs != current) {
            state.knownServiceIDs = std::move(current);
            save();
        }
        return;
    }

    std::vector<const ServiceInfo*> fresh;
    std::set<std::string> seen;
    for (const auto& service : snapshot->services)
        if (!state.knownServiceIDs.contains(service.id) && seen.insert(service.id).second)
            fresh.push_back(&service);

    if (!fresh.empty()) {
        const auto records = interfaceRecords(context_.paths.interfaceRegistry());
        for (const ServiceInfo* service : fresh)
            handleNewService(*service, *snapshot, records);
    }

    // Services that vanished are forgotten.
    if (state.knownServiceIDs != current) {
        state.knownServiceIDs = std::move(current);
        save();
    }
}

void DHCPGuard::handleNewService(const ServiceInfo& service, const ConfigurationSnapshot& snapshot,
                                 const std::vector<SystemInterfaceRecord>& records) {
    if (!SystemConfigWriter::isEthernetOrVLAN(service.interfaceType)) return;
    if (service.config.mode != IPv4Mode::dhcp) return;
    if (isVirtualInterface(service.bsdName, service.name, records)) {
        record(guard_events::kept(service));
        return;
    }
    const PhysicalInterfaceInfo* match = nullptr;
    if (service.bsdName) {
        auto found = std::find_if(
            snapshot.allInterfaces.begin(), snapshot.allInterfaces.end(),
            [&](const PhysicalInterfaceInfo& interface) { return interface.bsdName == *service.bsdName; });
        if (found != snapshot.allInterfaces.end()) match = &*found;
    }
    Details details = guard_events::blockedServiceDetails(service, match);
    try {
        context_.writer.turnServiceIPv4Off(service.id);
    } catch (const SavedButNotInForce& error) {
        record(guard_events::turnOffFailed(service, std::move(details), error.what(),
                                           SavedButNotInForce::resultText()));
        return;
    } catch (const std::exception& error) {
        record(guard_events::turnOffFailed(service, std::move(details), error.what()));
        return;
    }
    record(guard_events::blocked(service, std::move(details)));
}

std::vector<std::string> DHCPGuard::blockedServiceIDsFromJournal() const {
    std::vector<std::string> ids;
    for (const auto& event : context_.journal.readEvents()) {
        if (!event.message.starts_with(guard_events::blockedOpeningCS) &&
            !event.message.starts_with(guard_events::blockedOpeningEN))
            continue;
        if (!event.details) continue;
        for (const auto& detail : *event.details) {
            if (detail.label != guard_events::serviceIDLabelCS &&
                detail.label != guard_events::serviceIDLabelEN)
                continue;
            if (std::find(ids.begin(), ids.end(), detail.value) == ids.end()) ids.push_back(detail.value);
            break;
        }
    }
    return ids;
}

void DHCPGuard::repairVirtualServices() {
    auto blocked = blockedServiceIDsFromJournal();
    if (blocked.empty()) {
        ++repairsRun_;
        return;
    }
    // A check asked for meanwhile waits for the repair's writes, as one asked for during a read.
    reading_ = true;
    readThen([this, blocked = std::move(blocked)](const Snapshot& snapshot, const std::string& error) {
        if (*snapshot)
            repair(blocked, **snapshot);
        else
            context_.log.error("DHCP guard: the network configuration cannot be read (" + error +
                               "); no repair this time");
        ++repairsRun_;
        readDone();
    });
}

void DHCPGuard::repair(const std::vector<std::string>& blocked, const ConfigurationSnapshot& snapshot) {
    const auto records = interfaceRecords(context_.paths.interfaceRegistry());
    HelperState& state = context_.state;
    auto remember = [&](const std::string& id) {
        if (!state.repairedDHCPServiceIDs) state.repairedDHCPServiceIDs.emplace();
        state.repairedDHCPServiceIDs->push_back(id);
        save();
    };
    for (const auto& id : blocked) {
        if (state.repairedDHCPServiceIDs &&
            std::find(state.repairedDHCPServiceIDs->begin(), state.repairedDHCPServiceIDs->end(), id) !=
                state.repairedDHCPServiceIDs->end())
            continue;
        auto service = std::find_if(snapshot.services.begin(), snapshot.services.end(),
                                    [&](const ServiceInfo& candidate) { return candidate.id == id; });
        if (service == snapshot.services.end()) continue;
        if (service->config.mode != IPv4Mode::off ||
            !isVirtualInterface(service->bsdName, service->name, records))
            continue;
        try {
            context_.writer.setServiceIPv4ToDHCP(id);
        } catch (const SavedButNotInForce& error) {
            // The store holds DHCP again, so there is nothing left to repair; the event says that
            // it is not in force yet.
            remember(id);
            record(guard_events::restoreFailed(*service, error.what(), SavedButNotInForce::resultText()));
            continue;
        } catch (const std::exception& error) {
            // Not remembered: the next start tries again.
            record(guard_events::restoreFailed(*service, error.what()));
            continue;
        }
        remember(id);
        record(guard_events::restored(*service));
    }
}

void DHCPGuard::record(const HelperEvent& event) {
    // The guard acts in tasks of its own, never inside a request: no session's test mark is its.
    context_.journal.append(event, false);
}

void DHCPGuard::save() {
    saveState(context_.paths, context_.state);
}

} // namespace qen
