#include "daemon/Dispatcher.h"

#include "daemon/RequestHandler.h"
#include "daemon/RequestSummary.h"
#include "diag/TracerouteRunner.h"
#include "protocol/Bilingual.h"

#include <filesystem>

namespace qen {

namespace {

void recordFailure(const HelperRequest& request, RequestContext& context, const std::exception& error) {
    const std::string text = error.what();
    Details details{{localized("Chyba", "Error"), text}};
    for (auto& row : requestSummary(request))
        details.push_back(std::move(row));
    const auto* afterSaving = dynamic_cast<const FailedAfterSaving*>(&error);
    details.push_back({localized("Výsledek", "Result"),
                       afterSaving ? afterSaving->result
                                   : localized("nic se neuložilo – konfigurace zůstala beze změny",
                                               "nothing was saved – the configuration is unchanged")});
    context.journal.append(
        makeEvent(
            true, [&] { return localized("Chyba: ", "Error: ") + text; }, [&] { return details; }),
        context.session.isTest);
}

} // namespace

void RequestHandler::record(const HelperEvent& event) {
    context_.journal.append(event, context_.session.isTest);
}

void RequestHandler::record(const std::vector<HelperEvent>& events) {
    context_.journal.appendAll(events, context_.session.isTest);
}

void RequestHandler::operator()(const request::Hello&) {}
void RequestHandler::operator()(const request::MarkTestSession&) {}

void RequestHandler::operator()(const request::SetLanguage& request) {
    setCurrentLanguage(request.language);
    if (context_.state.language != request.language) {
        context_.state.language = request.language;
        saveState(context_.paths, context_.state);
    }
}

void RequestHandler::operator()(const request::SetDHCPGuard& request) {
    const bool on = request.enabled;
    context_.state.dhcpGuardEnabled = on;
    saveState(context_.paths, context_.state);
    // Switched on again, the guard registers what was created while it was off.
    context_.dhcpGuard.switched(on);
    record(makeEvent(
        false, on ? "Hlídání DHCP zapnuto" : "Hlídání DHCP vypnuto",
        on ? "DHCP protection turned on" : "DHCP protection turned off", [on] {
            return Details{{localized("Hlídání DHCP", "DHCP protection"), on ? "zapnuto" : "vypnuto"},
                           {localized("Význam", "Meaning"),
                            on ? localized("nové ethernetové služby s DHCP od systému helper hned vypne",
                                           "the helper immediately turns off new Ethernet services with DHCP "
                                           "created by the system")
                               : localized("systém může na nových adaptérech spouštět DHCP",
                                           "the system may start DHCP on new adapters")}};
        }));
    reply_.dhcpGuardEnabled = on;
}

void RequestHandler::operator()(const request::StopJob& request) {
    context_.nmap.stop(request.id);
    TracerouteRunner::shared(context_.paths).cancel(request.id);
}

void RequestHandler::operator()(const request::WipeData&) {
    context_.nmap.stopAll();
    std::error_code ignored;
    const auto directory = context_.paths.supportDirectory();
    for (auto it = std::filesystem::directory_iterator(directory, ignored);
         !ignored && it != std::filesystem::directory_iterator(); it.increment(ignored))
        std::filesystem::remove_all(it->path(), ignored);
    std::filesystem::remove(directory, ignored);
    context_.log.notice("Helper data wiped (uninstall)");
}

HelperReply handleRequest(const HelperRequest& request, RequestContext& context) {
    HelperReply skeleton;
    skeleton.dhcpGuardEnabled = context.state.dhcpGuardEnabled;
    skeleton.helperVersion = helperVersionText();
    HelperReply reply = skeleton;
    try {
        std::visit(RequestHandler(context, reply), request);
        return reply;
    } catch (const std::exception& error) {
        recordFailure(request, context, error);
        skeleton.ok = false;
        skeleton.message = error.what();
        return skeleton;
    }
}

} // namespace qen
