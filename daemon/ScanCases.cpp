// The nmap cases: each start is handed to the runner, whose details make the start event.
// The event is journaled only: the reply carries no actions.

#include "daemon/RequestHandler.h"
#include "protocol/Bilingual.h"

namespace qen {

void RequestHandler::operator()(const request::StartNmap& request) {
    const Details details = context_.nmap.startPreset(request.id, request.preset, request.target,
                                                      request.ports, context_.session.isTest);
    record(makeEvent(
        false,
        [&] {
            return localized("Spuštěn nmap – " + request.preset + " na " + request.target,
                             "Started nmap – " + request.preset + " on " + request.target);
        },
        [&] { return details; }));
}

void RequestHandler::operator()(const request::StartAdvancedScan& request) {
    const Details details = context_.nmap.startAdvanced(request.id, request.options, context_.session.isTest);
    record(makeEvent(false, "Spuštěn pokročilý sken nmap", "Started an advanced nmap scan",
                     [&] { return details; }));
}

} // namespace qen
