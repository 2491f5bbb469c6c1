// Requests served by the tunnel owner listing and the Wi-Fi networks.

#include "daemon/RequestHandler.h"
#include "ifaces/TunnelOwners.h"
#include "platform/netstore/KernelInterfaces.h"
#include "platform/wifi/WifiProfiles.h"
#include "platform/wifi/WifiSecrets.h"
#include "protocol/Bilingual.h"
#include "wifi/WiFiNetworks.h"

namespace qen {

namespace {

// Changes the Wi-Fi networks as the store keeps them, falling back to nmcli.
template <typename Change> Details changeWiFiNetworks(const RequestContext& context, Change&& change) {
    auto profiles = context.networkStore.wifiProfiles();
    auto secrets = context.networkStore.wifiSecrets();
    WiFiNetworks networks(*profiles, *secrets, context.tools.nmcli(), kernelHasInterface,
                          context.tools.deadline());
    return change(networks);
}

// The application keeps the returned event as it is, so it never carries the test mark;
// the journal marks its own copy.
HelperEvent wiFiChangeEvent(const std::string& ssid, const char* doneCs, const char* doneEn,
                            const Details& details) {
    return makeEvent(
        false, [&] { return localized("Wi-Fi síť „", "Wi-Fi network “") + ssid + localized(doneCs, doneEn); },
        [&] { return details; });
}

} // namespace

void RequestHandler::operator()(const request::TunnelOwners&) {
    // A read-only listing: no journal event.
    reply_.tunnels = listTunnelOwners(context_.tools);
}

void RequestHandler::operator()(const request::RememberWiFi& request) {
    HelperEvent event = wiFiChangeEvent(
        request.ssid, "“ uložena do systému", "” saved to the system",
        changeWiFiNetworks(context_, [&](WiFiNetworks& networks) { return networks.remember(request); }));
    record(event);
    reply_.actions.push_back(std::move(event));
}

void RequestHandler::operator()(const request::ForgetWiFi& request) {
    HelperEvent event = wiFiChangeEvent(
        request.ssid, "“ zapomenuta", "” forgotten",
        changeWiFiNetworks(context_, [&](WiFiNetworks& networks) { return networks.forget(request); }));
    record(event);
    reply_.actions.push_back(std::move(event));
}

} // namespace qen
