// deleteVLANs and deleteServices. Each removal's event keeps the configuration
// that was removed, so the journal still shows what was there.

#include "netconfig/ConfigurationReader.h"
#include "netconfig/SystemConfigWriter.h"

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
        const auto vlans = preferences.copyAllVLANs();
        const auto services = preferences.copyAllServices();
        for (const auto& name : bsdNames) {
            auto vlan =
                std::find_if(vlans.begin(), vlans.end(), [&](const auto& v) { return v.bsdName() == name; });
            if (vlan == vlans.end())
                throwHelperError("VLAN rozhraní " + name + " neexistuje.",
                                 "VLAN interface " + name + " does not exist.");
            const std::string tag = std::to_string(vlan->tag().value_or(0));
            auto physical = vlan->physicalInterface();
            Details details{
                {"VLAN ID", tag},
                {localized("VLAN rozhraní", "VLAN interface"), name},
                {localized("Adaptér", "Adapter"), physical ? physical->bsdName().value_or("—") : "—"},
                {localized("Název", "Name"), vlan->localizedDisplayName().value_or("—")}};
            for (const auto& service : services) {
                auto interface = service.interface();
                if (!interface || interface->bsdName() != name) continue;
                details.push_back({localized("Odstraněná služba", "Removed service"),
                                   service.name().value_or("—") + " (" +
                                       (service.serviceID().empty() ? "?" : service.serviceID()) + ")"});
                appendOriginalConfig(details, service);
                if (!service.remove())
                    throw frameworkError(preferences, "Odstranění služby pro " + name + " selhalo",
                                         "Removing the service for " + name + " failed");
            }
            if (!vlan->remove())
                throw frameworkError(preferences, "Odstranění VLAN " + name + " selhalo",
                                     "Removing VLAN " + name + " failed");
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
            if (!service->remove())
                throw frameworkError(preferences, "Odstranění služby „" + name + "“ selhalo",
                                     "Removing service “" + name + "” failed");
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
