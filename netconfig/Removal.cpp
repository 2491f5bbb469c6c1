// deleteVLANs and deleteServices. Each removal's event keeps the configuration
// that was removed, so the journal still shows what was there.

#include "netconfig/ConfigurationReader.h"
#include "netconfig/SystemConfigWriter.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace qen {

namespace {

void appendOriginalConfig(Details& details, const NetworkService& service) {
    if (auto info = ConfigurationReader::readService(service))
        for (auto& row : configDetails(info->config, localized("Původně", "Originally")))
            details.push_back(std::move(row));
}

} // namespace

void SystemConfigWriter::deleteVLANs(const std::vector<std::string>& bsdNames) {
    transaction([&](NetworkPreferences& preferences) {
        // Every name is checked for its form before anything is looked up.
        const auto vlanNames = storeVLANNames(preferences);
        for (const auto& name : bsdNames)
            if (!isValidInterfaceName(name, InterfaceFamily::vlan, vlanNames))
                throwHelperError("Neplatné VLAN rozhraní " + name + ".",
                                 "Invalid VLAN interface " + name + ".");
        // Looked up by name, once: a request names up to 256 VLANs of a store that may hold
        // a thousand services.
        std::unordered_map<std::string, VLANInterface> vlans;
        for (auto& vlan : preferences.copyAllVLANs())
            vlans.try_emplace(vlan.bsdName(), vlan);
        std::unordered_map<std::string, std::vector<NetworkService>> servicesOn;
        for (auto& service : preferences.copyAllServices())
            if (auto interface = service.interface(); interface && interface->bsdName())
                servicesOn[*interface->bsdName()].push_back(service);
        for (const auto& name : bsdNames) {
            auto vlan = vlans.find(name);
            if (vlan == vlans.end())
                throwHelperError("VLAN rozhraní " + name + " neexistuje.",
                                 "VLAN interface " + name + " does not exist.");
            const std::string tag = std::to_string(vlan->second.tag().value_or(0));
            auto physical = vlan->second.physicalInterface();
            Details details{
                {"VLAN ID", tag},
                {localized("VLAN rozhraní", "VLAN interface"), name},
                {localized("Adaptér", "Adapter"), physical ? physical->bsdName().value_or("—") : "—"},
                {localized("Název", "Name"), vlan->second.localizedDisplayName().value_or("—")}};
            for (const auto& service : servicesOn[name]) {
                // One removed by an earlier entry of the list (the same name twice) is on nothing now.
                auto interface = service.interface();
                if (!interface || interface->bsdName() != name) continue;
                details.push_back({localized("Odstraněná služba", "Removed service"),
                                   service.name().value_or("—") + " (" +
                                       (service.serviceID().empty() ? "?" : service.serviceID()) + ")"});
                appendOriginalConfig(details, service);
                storeStep("Odstranění služby pro " + name + " selhalo",
                          "Removing the service for " + name + " failed", [&] { service.remove(); });
            }
            storeStep("Odstranění VLAN " + name + " selhalo", "Removing VLAN " + name + " failed",
                      [&] { vlan->second.remove(); });
            recordAction(
                [&] { return localized("Odstraněna VLAN ", "Removed VLAN ") + tag + " (" + name + ")"; },
                details);
        }
    });
}

void SystemConfigWriter::deleteServices(const std::vector<std::string>& serviceIDs) {
    transaction([&](NetworkPreferences& preferences) {
        for (const auto& id : serviceIDs) {
            if (!isValidServiceID(id)) throwHelperError("Neplatné ID služby.", "Invalid service ID.");
            auto service = preferences.copyService(id);
            if (!service)
                throwHelperError("Služba " + id + " neexistuje.", "Service " + id + " does not exist.");
            auto interface = service->interface();
            if (!isEthernetOrVLAN(interface ? interface->interfaceType() : std::nullopt))
                throwHelperError("Odstranit jde jen ethernetovou nebo VLAN službu.",
                                 "Only an Ethernet or VLAN service can be removed.");
            const std::string name = service->name().value_or(id);
            Details details = serviceDetails(*service);
            appendOriginalConfig(details, *service);
            storeStep("Odstranění služby „" + name + "“ selhalo", "Removing service “" + name + "” failed",
                      [&] { service->remove(); });
            recordAction(
                [&] {
                    return localized("Odstraněna síťová služba „" + name + "“",
                                     "Removed network service “" + name + "”");
                },
                details);
        }
    });
}

} // namespace qen
