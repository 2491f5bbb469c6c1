// Requests served by the tunnel owner listing and the Wi-Fi networks.

#include "daemon/HelperDaemon.h"
#include "daemon/RequestHandler.h"
#include "ifaces/TunnelOwners.h"
#include "platform/netstore/KernelInterfaces.h"
#include "platform/netstore/nm/NmWifi.h"
#include "protocol/Bilingual.h"
#include "wifi/WiFiNetworks.h"

namespace qen {

namespace {

// Changes the Wi-Fi networks through the system's keyfiles, falling back to nmcli; with
// the NetworkManager store, through NetworkManager's client.
template <typename Change> Details changeWiFiNetworks(HelperDaemon& daemon, Change&& change) {
    if (daemon.networkManagerStore) {
        // NetworkManager keeps profiles for an adapter that is not plugged in now, so its client
        // serves such an adapter as well as nmcli would; a link that is there must be Wi-Fi.
        auto mayBeWireless = [](const std::string& name) {
            return kernelHasInterface(name) ? isWirelessInterface(name) : true;
        };
        NmWifiProfiles profiles(daemon.networkManagerStore->client(), mayBeWireless);
        NmWifiSecrets secrets(daemon.networkManagerStore->client());
        WiFiNetworks networks(profiles, secrets, daemon.tools.nmcli(), kernelHasInterface,
                              daemon.tools.deadline());
        return change(networks);
    }
    const auto directory = daemon.paths.wifiProfilesDirectory();
    KeyfileWifiProfiles profiles(directory, isWirelessInterface);
    KeyfileWifiSecrets secrets(directory);
    WiFiNetworks networks(profiles, secrets, daemon.tools.nmcli(), kernelHasInterface,
                          daemon.tools.deadline());
    return change(networks);
}

// The application keeps the returned event as it is, so it never carries the test mark;
// the journal marks its own copy.
HelperEvent wiFiChangeEvent(const std::string& ssid, const char* doneCs, const char* doneEn,
                            const Details& details) {
    return makeEvent(
        false, [&] { return localized("Wi-Fi síť „", "Wi-Fi network “") + ssid + localized(doneCs, doneEn); },
        [&] { return details; }, false);
}

} // namespace

void RequestHandler::operator()(const request::TunnelOwners&) {
    // A read-only listing: no journal event.
    reply_.tunnels = listTunnelOwners(daemon_.tools);
}

void RequestHandler::operator()(const request::RememberWiFi& request) {
    HelperEvent event = wiFiChangeEvent(
        request.ssid, "“ uložena do systému", "” saved to the system",
        changeWiFiNetworks(daemon_, [&](WiFiNetworks& networks) { return networks.remember(request); }));
    record(event);
    reply_.actions.push_back(std::move(event));
}

void RequestHandler::operator()(const request::ForgetWiFi& request) {
    HelperEvent event = wiFiChangeEvent(
        request.ssid, "“ zapomenuta", "” forgotten",
        changeWiFiNetworks(daemon_, [&](WiFiNetworks& networks) { return networks.forget(request); }));
    record(event);
    reply_.actions.push_back(std::move(event));
}

} // namespace qen
