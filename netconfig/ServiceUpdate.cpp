// updateService and configureUntagged: new IPv4 and DNS settings for a service
// that exists (or, for an untagged adapter, one made for it), with the
// configuration before and after the change in the event.

#include "netconfig/ConfigurationReader.h"
#include "netconfig/SystemConfigWriter.h"

namespace qen {

namespace {

std::optional<ServiceConfig> configOf(const NetworkService& service) {
    if (auto info = ConfigurationReader::readService(service)) return info->config;
    return std::nullopt;
}

void append(Details& details, Details rows) {
    for (auto& row : rows)
        details.push_back(std::move(row));
}

} // namespace

void SystemConfigWriter::updateService(const std::string& serviceID, const ServiceConfig& config,
                                       std::optional<bool> primary) {
    transaction([&](NetworkPreferences& preferences) {
        if (!isValidServiceID(serviceID)) throwHelperError("Neplatné ID služby.", "Invalid service ID.");
        validateOrThrow(config);
        auto service = preferences.copyService(serviceID);
        if (!service) throwHelperError("Služba neexistuje.", "The service does not exist.");
        if (!isManagedService(*service))
            throwHelperError("Tuto službu QEN nespravuje (jen ethernet, VLAN a Wi-Fi).",
                             "QEN does not manage this service (Ethernet, VLAN and Wi-Fi only).");
        const auto before = configOf(*service);
        applyConfig(config, *service, false);
        if (primary) moveInServiceOrder(*service, *primary);
        const std::string name = service->name().value_or(serviceID);

        Details details = serviceDetails(*service);
        if (before) append(details, configDetails(*before, localized("Před", "Before")));
        append(details, configDetails(config, localized("Po", "After")));
        if (primary)
            details.push_back({localized("Výchozí trasa", "Default route"),
                               *primary ? localized("ano – služba na začátek pořadí",
                                                    "yes – service moved to the top of the order")
                                        : localized("ne – služba na konec pořadí",
                                                    "no – service moved to the end of the order")});
        recordAction(
            [&] {
                return localized("Upravena služba „" + name + "“: ", "Updated service “" + name + "”: ") +
                       summary(config);
            },
            details);
    });
}

void SystemConfigWriter::configureUntagged(const std::string& bsdName, const std::string& serviceName,
                                           const ServiceConfig& config) {
    transaction([&](NetworkPreferences& preferences) {
        if (!isValidInterfaceName(bsdName, InterfaceFamily::adapter, storeVLANNames(preferences)))
            throwHelperError("Neplatné rozhraní " + bsdName + ".", "Invalid interface " + bsdName + ".");
        if (!isValidServiceName(serviceName))
            throwHelperError("Neplatný název služby.", "Invalid service name.");
        validateOrThrow(config);

        std::optional<NetworkService> service;
        if (auto set = preferences.copyCurrentSet())
            for (auto& candidate : set->services()) {
                auto interface = candidate.interface();
                if (interface && interface->bsdName() == bsdName) {
                    service = std::move(candidate);
                    break;
                }
            }
        bool created = false;
        std::optional<ServiceConfig> before;
        if (service) {
            before = configOf(*service);
        } else {
            std::optional<NetworkInterface> adapter;
            auto adapters = listAdapters([&] { return preferences.copyAllInterfaces(); });
            for (auto& candidate : adapters)
                if (candidate.bsdName() == bsdName) {
                    adapter = std::move(candidate);
                    break;
                }
            if (!adapter)
                throwHelperError("Adaptér " + bsdName + " není připojený.",
                                 "Adapter " + bsdName + " is not connected.");
            service = storeStep("Vytvoření služby pro " + bsdName + " selhalo",
                                "Creating the service for " + bsdName + " failed",
                                [&] { return preferences.createService(*adapter); });
            service->setName(uniqueServiceName(preferences, serviceName));
            storeStep("Přidání služby pro " + bsdName + " selhalo",
                      "Adding the service for " + bsdName + " failed", [&] {
                          service->establishDefaultConfiguration();
                          addToCurrentSet(preferences, *service);
                      });
            if (!service->serviceID().empty()) createdServiceIDs_.push_back(service->serviceID());
            moveInServiceOrder(*service, false);
            created = true;
        }
        auto interface = service->interface();
        if (!isEthernetOrVLAN(interface ? interface->interfaceType() : std::nullopt))
            throwHelperError("Rozhraní " + bsdName + " není ethernet.",
                             "Interface " + bsdName + " is not Ethernet.");
        if (!service->enabled()) service->setEnabled(true);
        applyConfig(config, *service, false);

        Details details = serviceDetails(*service);
        details.push_back({localized("Služba vytvořena", "Service created"),
                           created
                               ? localized("ano – adaptér službu neměl", "yes – the adapter had no service")
                               : localized("ne – upravena stávající", "no – existing service updated")});
        if (before) append(details, configDetails(*before, localized("Před", "Before")));
        append(details, configDetails(config, localized("Po", "After")));
        recordAction(
            [&] {
                return localized("IP bez tagu na " + bsdName + ": ", "Untagged IP on " + bsdName + ": ") +
                       summary(config);
            },
            details);
    });
}

} // namespace qen
