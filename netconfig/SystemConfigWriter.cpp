#include "netconfig/SystemConfigWriter.h"

#include "platform/netstore/NetworkPreferencesKeys.h"
#include "platform/netstore/StoreTransaction.h"

#include <algorithm>
#include <set>

namespace qen {

namespace {

constexpr const char* writerClientName = "QENHelper";

HelperError failure(std::string_view cs, std::string_view en, const std::string& storeText) {
    return HelperError(localized(cs, en) + ": " + storeText);
}

std::string dotted(IPv4Address address) {
    return address.text();
}
std::string dottedMask(std::int64_t prefix) {
    return IPv4Address{maskForPrefix(prefix)}.text();
}

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
}

} // namespace

std::string SavedButNotInForce::resultText() {
    return localized("změny se uložily, ale neplatí", "the changes were saved but are not in force");
}

std::string UndoPending::resultText() {
    return localized("změny se možná částečně uložily; vrátí se, až bude NetworkManager zase k dispozici",
                     "the changes may be partly saved; they will be undone once NetworkManager is available "
                     "again");
}

SystemConfigWriter::SystemConfigWriter(const NetworkPreferencesFactory& factory) : factory_(factory) {}

HelperError SystemConfigWriter::storeFailure(std::string_view cs, std::string_view en,
                                             const PreferencesError& error) {
    return failure(cs, en, error.what());
}

void SystemConfigWriter::transaction(const Body& body) {
    createdServiceIDs_.clear();
    actions_.clear();
    try {
        runTransaction(factory_, writerClientName, body);
    } catch (const TransactionFailure& failed) {
        const std::string text = failed.error().text();
        switch (failed.step()) {
        case TransactionStep::open:
            throw failure("Nelze otevřít síťovou konfiguraci", "Cannot open the network configuration", text);
        case TransactionStep::lock:
            throw failure("Nelze zamknout síťovou konfiguraci", "Cannot lock the network configuration",
                          text);
        case TransactionStep::commit:
            if (failed.error().is(PreferencesStatus::undoPending))
                throw UndoPending(
                    failure("Uložení konfigurace selhalo", "Saving the configuration failed", text)
                        .message() +
                    " (" + UndoPending::resultText() + ")");
            throw failure("Uložení konfigurace selhalo", "Saving the configuration failed", text);
        case TransactionStep::apply:
            throw SavedButNotInForce(
                failure("Aplikace konfigurace selhala", "Applying the configuration failed", text).message());
        }
        throw;
    }
}

// --- Guard operations ---

void SystemConfigWriter::setServiceIPv4(const std::string& serviceID, IPv4Mode mode) {
    transaction([&](NetworkPreferences& preferences) {
        auto service = preferences.copyService(serviceID);
        if (!service) return;
        ServiceConfig config;
        config.mode = mode;
        applyConfig(config, *service, true);
    });
}

void SystemConfigWriter::setServiceIPv4ToDHCP(const std::string& serviceID) {
    setServiceIPv4(serviceID, IPv4Mode::dhcp);
}

void SystemConfigWriter::turnServiceIPv4Off(const std::string& serviceID) {
    setServiceIPv4(serviceID, IPv4Mode::off);
}

// --- Building blocks ---

NetworkProtocol SystemConfigWriter::ensureProtocol(const NetworkService& service,
                                                   std::string_view type) const {
    const std::string name(type);
    return storeStep("Nelze přidat protokol " + name, "Cannot add protocol " + name, [&] {
        if (auto protocol = service.copyProtocol(type)) return *protocol;
        service.addProtocolType(type);
        return service.copyProtocol(type).value();
    });
}

void SystemConfigWriter::applyConfig(const ServiceConfig& config, const NetworkService& service,
                                     bool skipDNS) const {
    auto ipv4 = ensureProtocol(service, prefs::protocolTypeIPv4);
    Json dictionary = Json::object();
    auto key = [](std::string_view name) { return std::string(name); };
    switch (config.mode) {
    case IPv4Mode::dhcp:
        dictionary[key(prefs::ipv4ConfigMethod)] = std::string(prefs::configMethodDHCP);
        break;
    case IPv4Mode::manual: {
        auto subnet = config.subnet();
        if (!config.address || !subnet)
            throwHelperError("Chybí IP adresa nebo maska.", "IP address or mask is missing.");
        dictionary[key(prefs::ipv4ConfigMethod)] = std::string(prefs::configMethodManual);
        dictionary[key(prefs::ipv4Addresses)] = Json::array({dotted(*config.address)});
        dictionary[key(prefs::ipv4SubnetMasks)] = Json::array({dottedMask(subnet->prefix)});
        if (config.router) dictionary[key(prefs::ipv4Router)] = dotted(*config.router);
        break;
    }
    case IPv4Mode::off:
        break;
    }
    if (config.mode != IPv4Mode::off && !config.routes.empty()) {
        Json routes = Json::array();
        for (const auto& route : config.routes)
            routes.push_back(Json{{key(prefs::routeDestinationAddress), dotted(route.destination.network)},
                                  {key(prefs::routeSubnetMask), dottedMask(route.destination.prefix)},
                                  {key(prefs::routeGatewayAddress), dotted(route.gateway)}});
        dictionary[key(prefs::ipv4AdditionalRoutes)] = std::move(routes);
    }
    storeStep("Nastavení IPv4 selhalo", "Setting IPv4 failed", [&] {
        ipv4.setConfiguration(dictionary.empty() ? std::nullopt : std::optional<Json>(dictionary));
    });
    ipv4.setEnabled(true);
    if (skipDNS) return;

    auto dns = ensureProtocol(service, prefs::protocolTypeDNS);
    Json dnsDictionary = Json::object();
    if (!config.dnsServers.empty()) {
        Json servers = Json::array();
        for (const auto& server : config.dnsServers)
            servers.push_back(dotted(server));
        dnsDictionary[key(prefs::dnsServerAddresses)] = std::move(servers);
    }
    if (!config.searchDomains.empty()) dnsDictionary[key(prefs::dnsSearchDomains)] = config.searchDomains;
    storeStep("Nastavení DNS selhalo", "Setting DNS failed", [&] {
        dns.setConfiguration(dnsDictionary.empty() ? std::nullopt : std::optional<Json>(dnsDictionary));
    });
}

void SystemConfigWriter::addToCurrentSet(NetworkPreferences& preferences, const NetworkService& service) {
    auto set = preferences.copyCurrentSet();
    if (!set) throw PreferencesError::status(PreferencesStatus::noKey);
    set->addService(service);
}

void SystemConfigWriter::moveInServiceOrder(const NetworkService& service, bool primary) {
    const std::string& serviceID = service.serviceID();
    auto set = service.preferences().copyCurrentSet();
    if (serviceID.empty() || !set) return;
    auto order = set->serviceOrder().value_or(std::vector<std::string>{});
    std::erase(order, serviceID);
    if (primary)
        order.insert(order.begin(), serviceID);
    else
        order.push_back(serviceID);
    set->setServiceOrder(order);
}

Details SystemConfigWriter::serviceDetails(const NetworkService& service) {
    const std::string none = "—";
    Details details;
    details.push_back({localized("Služba", "Service"), service.name().value_or(none)});
    details.push_back(
        {localized("ID služby", "Service ID"), service.serviceID().empty() ? none : service.serviceID()});
    auto interface = service.interface();
    if (!interface) return details;
    details.push_back({localized("Rozhraní", "Interface"), interface->bsdName().value_or(none)});
    if (const auto& mac = interface->hardwareAddressString()) details.push_back({"MAC", lowerCase(*mac)});
    details.push_back(
        {localized("Typ rozhraní", "Interface type"), interface->interfaceType().value_or(none)});
    if (auto vlan = interface->asVLAN())
        if (auto parent = vlan->physicalInterface(); parent && parent->bsdName())
            details.push_back({localized("Nadřazený adaptér", "Parent adapter"), *parent->bsdName()});
    return details;
}

std::optional<NetworkService> SystemConfigWriter::findServiceByBSDName(NetworkPreferences& preferences,
                                                                       std::string_view bsdName) {
    auto set = preferences.copyCurrentSet();
    if (!set) return std::nullopt;
    for (const auto& service : set->services()) {
        auto interface = service.interface();
        if (interface && interface->bsdName() == bsdName) return service;
    }
    return std::nullopt;
}

bool SystemConfigWriter::isEthernetOrVLAN(const std::optional<std::string>& interfaceType) {
    return interfaceType == prefs::interfaceTypeEthernet || interfaceType == prefs::interfaceTypeVLAN;
}

std::vector<std::string> SystemConfigWriter::storeVLANNames(NetworkPreferences& preferences) {
    std::vector<std::string> names;
    for (const auto& vlan : preferences.copyAllVLANs())
        names.push_back(vlan.bsdName());
    return names;
}

bool SystemConfigWriter::isManagedService(const NetworkService& service) {
    auto interface = service.interface();
    std::optional<std::string> type = interface ? interface->interfaceType() : std::nullopt;
    return isEthernetOrVLAN(type) || type == prefs::interfaceTypeIEEE80211;
}

std::string SystemConfigWriter::uniqueServiceName(NetworkPreferences& preferences, std::string_view base) {
    std::set<std::string, std::less<>> names;
    for (const auto& service : preferences.copyAllServices())
        if (auto name = service.name()) names.insert(std::move(*name));
    if (!names.contains(base)) return std::string(base);
    for (int n = 2;; ++n) {
        std::string candidate = std::string(base) + " " + std::to_string(n);
        if (!names.contains(candidate)) return candidate;
    }
}

void SystemConfigWriter::recordAction(const TextBuilder& message, const Details& details) {
    actions_.push_back(makeEvent(
        false, message, [&details] { return details; }, false));
}

void SystemConfigWriter::recordActionPerLanguage(const TextBuilder& message, const DetailsBuilder& details) {
    actions_.push_back(makeEvent(false, message, details, false));
}

} // namespace qen
