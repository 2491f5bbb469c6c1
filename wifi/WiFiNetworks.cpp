#include "wifi/WiFiNetworks.h"

#include "protocol/Bilingual.h"
#include "system/CommandRunner.h"
#include "wifi/NmcliConnections.h"
#include "wifi/WiFiChecks.h"

#include <algorithm>

namespace qen {

namespace {

std::string knownNetworksLabel() {
    return localized("Známé sítě", "Known networks");
}

std::string passwordLabel() {
    return localized("Heslo v NetworkManageru", "Password in NetworkManager");
}

std::string statusText(int32_t status) {
    return "OSStatus " + std::to_string(status);
}

} // namespace

WiFiNetworks::WiFiNetworks(WifiProfiles& profiles, WifiSecrets& secrets, std::string networkTool,
                           InterfaceCheck kernelHasInterface, std::chrono::milliseconds toolDeadline)
    : profiles_(profiles), secrets_(secrets), networkTool_(std::move(networkTool)),
      kernelHasInterface_(std::move(kernelHasInterface)), toolDeadline_(toolDeadline) {}

std::vector<std::string> WiFiNetworks::addArguments(const request::RememberWiFi& request) const {
    std::vector<std::string> arguments{"connection",      "add",      "type",       "wifi", "ifname",
                                       request.interface, "con-name", request.ssid, "ssid", request.ssid};
    switch (securityForWord(request.security)) {
    case WifiSecurity::none:
        break;
    case WifiSecurity::wpa3Personal:
        arguments.insert(arguments.end(), {"wifi-sec.key-mgmt", "sae"});
        break;
    default:
        arguments.insert(arguments.end(), {"wifi-sec.key-mgmt", "wpa-psk"});
    }
    // First in the list, as the store would have put it. A list that cannot be read was most
    // likely the store's failure, already named in the result; the tool's default then stands.
    try {
        arguments.insert(arguments.end(), {"connection.autoconnect-priority",
                                           std::to_string(profiles_.priorityOfNewFirst(request.interface))});
    } catch (const std::exception&) {
    }
    return arguments;
}

Details WiFiNetworks::remember(const request::RememberWiFi& request) {
    checkWiFiInterface(request.interface);
    checkSSID(request.ssid);
    // An open network has no secret: a password sent with it is neither checked nor kept.
    const bool keepsPassword = request.password && request.security != "open";
    if (keepsPassword) checkWiFiPassword(*request.password);

    Details details{{"SSID", request.ssid},
                    {localized("Rozhraní", "Interface"), request.interface},
                    {localized("Zabezpečení", "Security"), request.security}};

    std::string failure;
    std::optional<LogDetail> listed = addToList(request, failure);
    if (!listed) {
        CommandResult result = runCommand(networkTool_, addArguments(request), toolDeadline_);
        if (result.status != 0)
            throw HelperError(localized("Uložení sítě selhalo: ", "Saving the network failed: ") + failure +
                              " / " + result.output + result.errorOutput);
        listed = LogDetail{knownNetworksLabel(),
                           localized("síť přidána přes nmcli (zápis profilu selhal: ",
                                     "network added via nmcli (writing the profile failed: ") +
                               failure + ")"};
    }

    // The secret goes into the stored network, so it is stored once the network is listed;
    // a list change that failed therefore leaves no secret behind.
    if (keepsPassword) {
        int32_t status = secrets_.store(request.ssid, *request.password);
        details.push_back(
            {passwordLabel(), status == 0 ? localized("uloženo (NetworkManager)", "saved (NetworkManager)")
                                          : statusText(status)});
    }
    details.push_back(std::move(*listed));
    announceChanges();
    return details;
}

std::optional<LogDetail> WiFiNetworks::addToList(const request::RememberWiFi& request, std::string& failure) {
    std::optional<std::vector<WifiProfile>> read;
    try {
        read = profiles_.preferredNetworks(request.interface);
    } catch (const std::exception& error) {
        failure = error.what();
        return std::nullopt;
    }
    if (!read) {
        // An adapter that is not plugged in now may still be given networks, as the tool allows;
        // a link that is there and is not Wi-Fi can never use one, whatever the tool answers.
        if (kernelHasInterface_(request.interface))
            throw HelperError(localized("Uložení sítě selhalo: ", "Saving the network failed: ") +
                              localized("Rozhraní " + request.interface + " není Wi-Fi.",
                                        "Interface " + request.interface + " is not Wi-Fi."));
        failure = localized("Wi-Fi rozhraní není dostupné.", "The Wi-Fi interface is not available.");
        return std::nullopt;
    }
    auto same = [&](const WifiProfile& profile) { return profile.ssid == request.ssid; };
    if (std::any_of(read->begin(), read->end(), same))
        return LogDetail{knownNetworksLabel(),
                         localized("síť už v seznamu byla", "network was already in the list")};
    auto profiles = *read;
    profiles.insert(profiles.begin(), WifiProfile{request.ssid, securityForWord(request.security), {}});
    try {
        profiles_.commit(request.interface, *read, profiles);
    } catch (const std::exception& error) {
        failure = error.what();
        return std::nullopt;
    }
    return LogDetail{knownNetworksLabel(),
                     profiles_.keeper() == WifiProfiles::Keeper::networkManager
                         ? localized("síť přidána na začátek seznamu (NetworkManager)",
                                     "network added to the top of the list (NetworkManager)")
                         : localized("síť přidána na začátek seznamu (profil NetworkManageru)",
                                     "network added to the top of the list (NetworkManager profile)")};
}

Details WiFiNetworks::forget(const request::ForgetWiFi& request) {
    checkWiFiInterface(request.interface);
    checkSSID(request.ssid);

    Details details{{"SSID", request.ssid}, {localized("Rozhraní", "Interface"), request.interface}};
    // The secret lives in the stored network, which the list change may delete with it.
    const bool hadSecret = secrets_.isStored(request.ssid);

    if (!removeFromList(request, details)) {
        removeWithTool(request, details);
        details.push_back({localized("Cesta", "Method"), "nmcli"});
    }

    int32_t status = secrets_.remove(request.ssid);
    std::string outcome;
    if (status == 0 || (status == WifiSecrets::itemNotFound && hadSecret))
        outcome = localized("smazáno", "deleted");
    else if (status == WifiSecrets::itemNotFound)
        outcome = localized("nebylo uložené", "was not stored");
    else
        outcome = statusText(status);
    details.push_back({passwordLabel(), std::move(outcome)});
    announceChanges();
    return details;
}

bool WiFiNetworks::removeFromList(const request::ForgetWiFi& request, Details& details) {
    try {
        auto read = profiles_.preferredNetworks(request.interface);
        if (!read) return false;
        auto profiles = *read;
        std::erase_if(profiles, [&](const WifiProfile& profile) { return profile.ssid == request.ssid; });
        if (profiles.size() == read->size()) {
            details.push_back(
                {knownNetworksLabel(), localized("síť v seznamu nebyla", "network was not in the list")});
            return true;
        }
        profiles_.commit(request.interface, *read, profiles);
        return true;
    } catch (const std::exception&) {
        // The tool gets its chance; the store's failure is not reported.
        return false;
    }
}

void WiFiNetworks::removeWithTool(const request::ForgetWiFi& request, Details& details) {
    auto fail = [](const CommandResult& result) {
        return HelperError(localized("Zapomenutí sítě selhalo: ", "Forgetting the network failed: ") +
                           result.output + result.errorOutput);
    };
    // The tool deletes by name whatever kind of profile carries it: the Wi-Fi profiles of the
    // network are picked from its listing and named to it by UUID.
    CommandResult listing = runCommand(networkTool_, connectionListingArguments(), toolDeadline_);
    if (listing.status != 0) throw fail(listing);
    const auto uuids = wifiProfilesNamed(parseConnectionListing(listing.output), request.ssid);
    if (uuids.empty()) {
        details.push_back(
            {knownNetworksLabel(), localized("síť v seznamu nebyla", "network was not in the list")});
        return;
    }
    std::vector<std::string> arguments{"connection", "delete"};
    for (const auto& uuid : uuids)
        arguments.insert(arguments.end(), {"uuid", uuid});
    CommandResult deleted = runCommand(networkTool_, arguments, toolDeadline_);
    if (deleted.status != 0) throw fail(deleted);
}

void WiFiNetworks::announceChanges() const {
    // NetworkManager reads its keyfiles when it starts and when told to reload them; a
    // manager that is not running (or missing) is no error.
    (void)runCommand(networkTool_, {"connection", "reload"}, toolDeadline_);
}

} // namespace qen
