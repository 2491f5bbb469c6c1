// Requests served by the configuration writer. Each is one transaction; what it
// did reaches the state, the journal and the reply only once it has succeeded.

#include "daemon/HelperDaemon.h"
#include "daemon/RequestHandler.h"
#include "netconfig/SystemConfigWriter.h"
#include "protocol/Bilingual.h"

namespace qen {

namespace {

void checkCount(std::size_t count, std::size_t most, std::string_view cs, std::string_view en) {
    if (count < 1 || count > most) throwHelperError(cs, en);
}

} // namespace

void RequestHandler::finishConfigurationChange() {
    auto& writer = daemon_.writer;
    for (const auto& serviceID : writer.createdServiceIDs())
        daemon_.state.knownServiceIDs.insert(serviceID);
    saveState(daemon_.paths, daemon_.state);
    record(writer.actions());
    reply_.actions = writer.actions();
}

void RequestHandler::runConfigurationChange(const std::function<void()>& transaction) {
    try {
        transaction();
    } catch (const SavedButNotInForce& error) {
        // The store holds the change: its new services are the helper's own (the DHCP guard must
        // leave them alone) and its events say what the store now holds. Only the reply and the
        // error event tell that the running system does not match it.
        finishConfigurationChange();
        throw FailedAfterSaving(error.what(), SavedButNotInForce::resultText());
    } catch (const UndoPending& error) {
        // Nothing of it is the store's to keep: the store's recovery undoes it, tried again
        // shortly. Only the error event's Result row must not claim that nothing was saved.
        daemon_.retryRecovery();
        throw FailedAfterSaving(error.what(), UndoPending::resultText());
    }
    finishConfigurationChange();
}

void RequestHandler::operator()(const request::CreateVLANs& request) {
    checkCount(request.entries.size(), 64, "Neplatný počet VLAN.", "Invalid number of VLANs.");
    // Each VLAN's MTU is stored with it and its link is created with it in the apply step.
    runConfigurationChange([&] { daemon_.writer.createVLANs(request.entries); });
}

void RequestHandler::operator()(const request::UpdateService& request) {
    runConfigurationChange(
        [&] { daemon_.writer.updateService(request.serviceID, request.config, request.primary); });
}

void RequestHandler::operator()(const request::ConfigureUntagged& request) {
    runConfigurationChange(
        [&] { daemon_.writer.configureUntagged(request.bsdName, request.serviceName, request.config); });
}

void RequestHandler::operator()(const request::DeleteVLANs& request) {
    checkCount(request.bsdNames.size(), 256, "Neplatný počet VLAN.", "Invalid number of VLANs.");
    runConfigurationChange([&] { daemon_.writer.deleteVLANs(request.bsdNames); });
}

void RequestHandler::operator()(const request::DeleteServices& request) {
    checkCount(request.serviceIDs.size(), 64, "Neplatný počet služeb.", "Invalid number of services.");
    runConfigurationChange([&] { daemon_.writer.deleteServices(request.serviceIDs); });
}

void RequestHandler::operator()(const request::SetVLANMTU& request) {
    runConfigurationChange([&] { daemon_.writer.setVLANMTU(request.bsdName, request.mtu); });
}

} // namespace qen
