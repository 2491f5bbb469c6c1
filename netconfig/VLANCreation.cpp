// createVLANs: every entry of the list in the one transaction, so that a failing
// entry takes the VLANs of the entries before it away with it.

#include "netconfig/SystemConfigWriter.h"

#include <string>

namespace qen {

namespace {

// Whitespace and line breaks at both ends, ASCII and the Unicode separators the
// application's text fields let through.
std::string trimmedDescription(std::string_view text) {
    auto isSpaceAt = [&](std::size_t index, bool fromEnd, std::size_t& length) {
        static constexpr std::string_view multiByte[] = {"\u00A0", "\u1680", "\u2000", "\u2001", "\u2002",
                                                         "\u2003", "\u2004", "\u2005", "\u2006", "\u2007",
                                                         "\u2008", "\u2009", "\u200A", "\u2028", "\u2029",
                                                         "\u202F", "\u205F", "\u3000", "\u0085"};
        unsigned char c = static_cast<unsigned char>(fromEnd ? text[index - 1] : text[index]);
        if (c == ' ' || (c >= '\t' && c <= '\r')) {
            length = 1;
            return true;
        }
        for (auto space : multiByte) {
            if (fromEnd ? text.substr(0, index).ends_with(space) : text.substr(index).starts_with(space)) {
                length = space.size();
                return true;
            }
        }
        return false;
    };
    std::size_t begin = 0, end = text.size(), length = 0;
    while (begin < end && isSpaceAt(begin, false, length))
        begin += length;
    while (end > begin && isSpaceAt(end, true, length))
        end -= length;
    return std::string(text.substr(begin, end - begin));
}

std::string vlanServiceName(int64_t tag, std::string_view description, std::string_view parentBSD) {
    std::string trimmed = trimmedDescription(description);
    std::string name = "VLAN " + std::to_string(tag);
    if (!trimmed.empty()) name += " – " + trimmed;
    return name + " [" + std::string(parentBSD) + "]";
}

std::string defaultRouteText(bool primary) {
    return primary
               ? localized("ano – služba na začátek pořadí", "yes – service moved to the top of the order")
               : localized("ne – služba na konec pořadí", "no – service moved to the end of the order");
}

} // namespace

void SystemConfigWriter::createVLANs(const std::vector<VLANCreateRequest>& requests) {
    transaction([&](NetworkPreferences& preferences) {
        for (const auto& request : requests)
            createVLAN(preferences, request);
    });
}

void SystemConfigWriter::createVLAN(NetworkPreferences& preferences, const VLANCreateRequest& request) {
    const std::string& parentBSD = request.parentBSD;
    const std::string tag = std::to_string(request.tag);
    if (!isValidInterfaceName(parentBSD, InterfaceFamily::adapter, storeVLANNames(preferences)))
        throwHelperError("Neplatné rozhraní " + parentBSD + ".", "Invalid interface " + parentBSD + ".");
    if (request.tag < 2 || request.tag > 4094)
        throwHelperError("VLAN ID " + tag + " je mimo rozsah 2–4094.",
                         "VLAN ID " + tag + " is outside the range 2–4094.");
    validateOrThrow(request.config);

    std::optional<NetworkInterface> parent;
    auto adapters = listAdapters([&] { return preferences.copyAvailableVLANPhysicalInterfaces(); });
    for (auto& candidate : adapters)
        if (candidate.bsdName() == parentBSD) {
            parent = std::move(candidate);
            break;
        }
    if (!parent)
        throwHelperError("Adaptér " + parentBSD + " není připojený nebo nepodporuje VLAN.",
                         "Adapter " + parentBSD + " is not connected or does not support VLANs.");
    for (const auto& existing : preferences.copyAllVLANs()) {
        auto physical = existing.physicalInterface();
        if (existing.tag() == request.tag && physical && physical->bsdName() == parentBSD)
            throwHelperError("VLAN " + tag + " na " + parentBSD + " už existuje.",
                             "VLAN " + tag + " on " + parentBSD + " already exists.");
    }
    const VLANInterface vlan =
        storeStep("Vytvoření VLAN " + tag + " selhalo", "Creating VLAN " + tag + " failed",
                  [&] { return preferences.createVLAN(*parent, request.tag); });

    const std::string name =
        uniqueServiceName(preferences, vlanServiceName(request.tag, request.description, parentBSD));
    vlan.setLocalizedDisplayName(name);

    if (request.mtu < 1280 || request.mtu > 1500) {
        const std::string mtu = std::to_string(request.mtu);
        throwHelperError("MTU " + mtu + " je mimo rozsah 1280–1500.",
                         "MTU " + mtu + " is outside the range 1280–1500.");
    }
    const NetworkService service = storeStep("Vytvoření služby pro VLAN " + tag + " selhalo",
                                             "Creating the service for VLAN " + tag + " failed",
                                             [&] { return preferences.createService(vlan.asInterface()); });
    service.setName(name);
    storeStep("Výchozí konfigurace služby selhala", "Default service configuration failed",
              [&] { service.establishDefaultConfiguration(); });
    storeStep("Přidání služby do síťové sady selhalo", "Adding the service to the network set failed",
              [&] { addToCurrentSet(preferences, service); });
    // Stored with the VLAN in this transaction: a value the parent cannot carry then refuses
    // the whole request before anything is saved, instead of failing once the VLAN exists.
    const std::string mtu = std::to_string(request.mtu);
    storeStep("Nastavení MTU " + mtu + " na " + vlan.bsdName() + " selhalo",
              "Setting MTU " + mtu + " on " + vlan.bsdName() + " failed", [&] {
                  auto interface = service.interface();
                  if (!interface) throw PreferencesError::status(PreferencesStatus::noKey);
                  interface->setMTU(request.mtu);
              });
    if (!service.serviceID().empty()) createdServiceIDs_.push_back(service.serviceID());
    applyConfig(request.config, service, false);
    moveInServiceOrder(service, request.primary);

    Details details{
        {"VLAN ID", tag},
        {localized("Popis", "Description"), request.description.empty() ? "—" : request.description},
        {localized("Adaptér", "Adapter"), parentBSD},
        {"MTU", std::to_string(request.mtu)}};
    for (auto& row : serviceDetails(service))
        details.push_back(std::move(row));
    for (auto& row : configDetails(request.config))
        details.push_back(std::move(row));
    details.push_back({localized("Výchozí trasa", "Default route"), defaultRouteText(request.primary)});
    recordAction(
        [&] {
            return localized("Vytvořena VLAN " + tag + " na " + parentBSD + " („" + name + "“), ",
                             "Created VLAN " + tag + " on " + parentBSD + " (“" + name + "”), ") +
                   summary(request.config);
        },
        details);
}

} // namespace qen
