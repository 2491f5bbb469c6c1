#include "dhcpguard/GuardEvents.h"

#include "protocol/Bilingual.h"

namespace qen::guard_events {

namespace {

const std::string dash = "—";

std::string bsdInMessage(const ServiceInfo& service) {
    return service.bsdName.value_or("?");
}

Details serviceRows(const ServiceInfo& service) {
    return {{localized("Služba", "Service"), service.name},
            {localized(serviceIDLabelCS, serviceIDLabelEN), service.id},
            {localized("Rozhraní", "Interface"), service.bsdName.value_or(dash)}};
}

// The same rows in both languages: built once, now.
DetailsBuilder fixed(Details details) {
    return [details = std::move(details)] { return details; };
}

} // namespace

HelperEvent registered(std::size_t count, const std::vector<ServiceInfo>& services) {
    std::string list;
    for (const auto& service : services) {
        if (!list.empty()) list += ", ";
        list += service.name + " (" + service.bsdName.value_or(dash) + ")";
    }
    const std::string n = std::to_string(count);
    return makeEvent(
        false,
        [&] {
            return localized("Helper nainstalován, zaevidováno " + n + " existujících služeb",
                             "Helper installed, " + n + " existing services registered");
        },
        [&] {
            return Details{{localized("Zaevidované služby", "Registered services"), list},
                           {localized("Význam", "Meaning"),
                            localized("na existující služby helper nesahá; hlídá jen nově založené",
                                      "the helper does not touch existing services; it only watches newly "
                                      "created ones")}};
        });
}

HelperEvent kept(const ServiceInfo& service) {
    return makeEvent(
        false,
        [&] {
            return localized(
                "DHCP ponecháno: virtuální rozhraní „" + service.name + "“ (" + bsdInMessage(service) + ")",
                "DHCP kept: virtual interface “" + service.name + "” (" + bsdInMessage(service) + ")");
        },
        [&] {
            Details details = serviceRows(service);
            details.push_back(
                {localized("Proč", "Why"),
                 localized("virtuální rozhraní (iPhone/iPad přes USB, USB port v režimu zařízení, síť přes "
                           "Thunderbolt) adresu získává přes DHCP – hlídač na ně nesahá",
                           "virtual interfaces (iPhone/iPad over USB, USB device-mode port, Thunderbolt "
                           "networking) get their address via DHCP – the guard leaves them alone")});
            return details;
        });
}

Details blockedServiceDetails(const ServiceInfo& service, const PhysicalInterfaceInfo* match) {
    Details details = serviceRows(service);
    details.push_back({"MAC", match && match->mac ? *match->mac : dash});
    details.push_back({localized("Název rozhraní v systému", "Interface name in the system"),
                       match ? match->displayName : dash});
    details.push_back({localized("Typ rozhraní", "Interface type"), service.interfaceType.value_or(dash)});
    details.push_back(
        {localized("Co se stalo", "What happened"),
         localized("systém po připojení adaptéru sám založil novou síťovou službu se zapnutým DHCP",
                   "after the adapter was connected, the system created a new network service with DHCP "
                   "enabled on its own")});
    for (auto& row : configDetails(service.config, localized("Před", "Before")))
        details.push_back(std::move(row));
    return details;
}

HelperEvent blocked(const ServiceInfo& service, Details details) {
    details.push_back(
        {localized("Akce", "Action"), localized("IPv4 na službě vypnuto (DNS a trasy beze změny)",
                                                "IPv4 on the service turned off (DNS and routes "
                                                "unchanged)")});
    details.push_back(
        {localized("Proč", "Why"),
         localized("zásada „DHCP se nikdy nesmí aktivovat samo“ – lze vypnout v sekci Helper",
                   "policy “DHCP must never turn on by itself” – can be turned off in the Helper "
                   "section")});
    const std::string bsd = bsdInMessage(service);
    return makeEvent(
        false,
        [&] {
            return localized(std::string(blockedOpeningCS) + ": systém založil službu „" + service.name +
                                 "“ (" + bsd + ") s DHCP, IPv4 vypnuto",
                             std::string(blockedOpeningEN) + ": the system created service “" + service.name +
                                 "” (" + bsd + ") with DHCP, IPv4 turned off");
        },
        fixed(std::move(details)));
}

HelperEvent turnOffFailed(const ServiceInfo& service, Details details, const std::string& error,
                          const std::optional<std::string>& result) {
    details.push_back({localized("Chyba", "Error"), error});
    if (result) details.push_back({localized("Výsledek", "Result"), *result});
    return makeEvent(
        true,
        [&] {
            return localized("Vypnutí DHCP na „" + service.name + "“ selhalo: " + error,
                             "Turning off DHCP on “" + service.name + "” failed: " + error);
        },
        fixed(std::move(details)));
}

HelperEvent restored(const ServiceInfo& service) {
    return makeEvent(
        false,
        [&] {
            return localized(
                "DHCP vráceno na virtuálním rozhraní „" + service.name + "“ (" + bsdInMessage(service) + ")",
                "DHCP restored on virtual interface “" + service.name + "” (" + bsdInMessage(service) + ")");
        },
        [&] {
            Details details = serviceRows(service);
            details.push_back(
                {localized("Proč", "Why"),
                 localized(
                     "dřívější verze hlídače DHCP omylem vypnula IPv4 i na virtuálním rozhraní (iPhone/iPad "
                     "přes USB, USB-C port, Thunderbolt Bridge), které DHCP potřebuje",
                     "an earlier version of the DHCP guard wrongly turned off IPv4 on a virtual interface "
                     "(iPhone/iPad over USB, USB-C port, Thunderbolt Bridge) that needs DHCP")});
            return details;
        });
}

HelperEvent restoreFailed(const ServiceInfo& service, const std::string& error,
                          const std::optional<std::string>& result) {
    auto message = [&] {
        return localized("Vrácení DHCP na „" + service.name + "“ selhalo: " + error,
                         "Restoring DHCP on “" + service.name + "” failed: " + error);
    };
    if (!result) return makeEvent(true, message);
    return makeEvent(true, message, fixed(Details{{localized("Výsledek", "Result"), *result}}));
}

HelperEvent cannotMonitor() {
    return makeEvent(true, "Nelze sledovat změny sítě", "Cannot monitor network changes");
}

} // namespace qen::guard_events
