// Requests served by the system files and interface tools: the hosts file and the active MAC address.

#include "daemon/RequestHandler.h"
#include "ifaces/ActiveMAC.h"
#include "ifaces/AdapterNames.h"
#include "netconfig/ServiceValidation.h"
#include "protocol/Bilingual.h"
#include "system/HostsWriter.h"

namespace qen {

void RequestHandler::operator()(const request::WriteHosts& request) {
    Details details = HostsWriter(context_.paths, context_.tools).writeHosts(request.text);
    // Returned to the application as it is, so it never carries the test mark; the journal marks its own
    // copy.
    HelperEvent event = makeEvent(false, "Upraven /etc/hosts", "/etc/hosts updated", [&] { return details; });
    record(event);
    reply_.actions.push_back(std::move(event));
}

void RequestHandler::operator()(const request::ActiveMAC& request) {
    if (!isEthernetOrVLANName(request.bsdName, KernelLinkTypes()))
        throwHelperError("Neplatné rozhraní.", "Invalid interface.");
    reply_.message = activeMAC(context_.tools, request.bsdName);
}

} // namespace qen
