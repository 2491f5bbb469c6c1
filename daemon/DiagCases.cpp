// Requests served by the path diagnostics and the temporary addresses.

#include "daemon/RequestHandler.h"
#include "diag/MTUProbe.h"
#include "diag/TracerouteRunner.h"
#include "ifaces/TemporaryAddresses.h"
#include "platform/net/LinkState.h"
#include "protocol/Bilingual.h"

namespace qen {

void RequestHandler::operator()(const request::StartTraceroute& request) {
    TracerouteRunner::shared(context_.paths)
        .startTrace(request.id, request.target, request.maxHops, request.resolve, context_.session.user);
}

void RequestHandler::operator()(const request::ProbeMTU& request) {
    KernelLinkState links;
    std::vector<std::string> storeVLANs;
    for (const auto& vlan : context_.reader.readConfiguration().vlans)
        storeVLANs.push_back(vlan.bsdName);
    MTUProbeResult result = MTUProbe(links).probeMTU(request.bsdName, request.target, storeVLANs);
    const std::string mtu = std::to_string(result.mtu);
    record(makeEvent(
        false,
        [&] {
            return localized(
                "Zjištěno MTU " + mtu + " na " + request.bsdName + " (cíl " + request.target + ")",
                "Found MTU " + mtu + " on " + request.bsdName + " (target " + request.target + ")");
        },
        [&] { return result.details; }));
    reply_.value = result.mtu;
}

void RequestHandler::operator()(const request::AddTempAddress& request) {
    record(addTempAddress(KernelLinkTypes(), request.bsdName, request.address, request.prefix));
}

void RequestHandler::operator()(const request::RemoveTempAddress& request) {
    record(removeTempAddress(KernelLinkTypes(), request.bsdName, request.address));
}

} // namespace qen
