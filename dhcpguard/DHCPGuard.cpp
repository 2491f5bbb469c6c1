#include "dhcpguard/DHCPGuard.h"

#include "dhcpguard/GuardEvents.h"
#include "protocol/Bilingual.h"

#include <algorithm>
#include <set>

namespace qen {

DHCPGuard::DHCPGuard(Context context) : context_(context) {}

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

void DHCPGuard::runCheck() {
    ++checksRun_;
    HelperState& state = context_.state;
    // An unreadable store is not a store without services: taken as empty, it would
    // make every service new at the next good read.
    PreferencesError error;
    auto snapshot = context_.reader.tryReadConfiguration(&error);
    if (!snapshot) {
        context_.log.error("DHCP guard: the network configuration cannot be read (" + error.text +
                           "); nothing was changed");
        return;
    }
    std::set<std::string> current;
    for (const auto& service : snapshot->services)
        current.insert(service.id);

    if (!state.initialized) {
        state.knownServiceIDs = current;
        state.initialized = true;
        save();
        record(guard_events::registered(current.size(), snapshot->services));
        return;
    }

    std::vector<const ServiceInfo*> fresh;
    std::set<std::string> seen;
    for (const auto& service : snapshot->services)
        if (!state.knownServiceIDs.contains(service.id) && seen.insert(service.id).second)
            fresh.push_back(&service);

    if (state.dhcpGuardEnabled && !fresh.empty()) {
        const auto records = interfaceRecords(context_.paths.interfaceRegistry());
        for (const ServiceInfo* service : fresh)
            handleNewService(*service, *snapshot, records);
    }

    // Services that vanished are forgotten; those created while the guard was off
    // become known and are never touched later.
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
    const auto blocked = blockedServiceIDsFromJournal();
    if (blocked.empty()) return;
    PreferencesError error;
    auto snapshot = context_.reader.tryReadConfiguration(&error);
    if (!snapshot) {
        context_.log.error("DHCP guard: the network configuration cannot be read (" + error.text +
                           "); no repair this time");
        return;
    }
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
        auto service = std::find_if(snapshot->services.begin(), snapshot->services.end(),
                                    [&](const ServiceInfo& candidate) { return candidate.id == id; });
        if (service == snapshot->services.end()) continue;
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
    context_.journal.append(event);
}

void DHCPGuard::save() {
    saveState(context_.paths, context_.state);
}

} // namespace qen
