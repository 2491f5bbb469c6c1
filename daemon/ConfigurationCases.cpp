// Requests served by the configuration writer. Each is one transaction; what it
// did reaches the state, the journal and the reply only once it has succeeded.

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
    auto& writer = context_.writer;
    for (const auto& serviceID : writer.createdServiceIDs())
        context_.state.knownServiceIDs.insert(serviceID);
    saveState(context_.paths, context_.state);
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
        context_.retryRecovery();
        throw FailedAfterSaving(error.what(), UndoPending::resultText());
    }
    finishConfigurationChange();
}

void RequestHandler::operator()(const request::CreateVLANs& request) {
    checkCount(request.entries.size(), 64, "Neplatný počet VLAN.", "Invalid number of VLANs.");
    // Each VLAN's MTU is stored with it and its link is created with it in the apply step.
    runConfigurationChange([&] { context_.writer.createVLANs(request.entries); });
}

void RequestHandler::operator()(const request::UpdateService& request) {
    runConfigurationChange(
        [&] { context_.writer.updateService(request.serviceID, request.config, request.primary); });
}

void RequestHandler::operator()(const request::ConfigureUntagged& request) {
    runConfigurationChange(
        [&] { context_.writer.configureUntagged(request.bsdName, request.serviceName, request.config); });
}

void RequestHandler::operator()(const request::DeleteVLANs& request) {
    checkCount(request.bsdNames.size(), 256, "Neplatný počet VLAN.", "Invalid number of VLANs.");
    runConfigurationChange([&] { context_.writer.deleteVLANs(request.bsdNames); });
}

void RequestHandler::operator()(const request::DeleteServices& request) {
    checkCount(request.serviceIDs.size(), 64, "Neplatný počet služeb.", "Invalid number of services.");
    runConfigurationChange([&] { context_.writer.deleteServices(request.serviceIDs); });
}

void RequestHandler::operator()(const request::SetVLANMTU& request) {
    runConfigurationChange([&] { context_.writer.setVLANMTU(request.bsdName, request.mtu); });
}

} // namespace qen
