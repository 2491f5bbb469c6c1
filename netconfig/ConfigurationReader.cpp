#include "netconfig/ConfigurationReader.h"

#include "platform/base/RandomUUID.h"
#include "platform/net/KernelMTU.h"
#include "platform/netstore/NetworkPreferencesKeys.h"
#include "platform/netstore/PreferencesJson.h"

#include <algorithm>
#include <memory>
#include <unicode/coll.h>
#include <unicode/unistr.h>

namespace qen {

namespace {

constexpr const char* readerClientName = "QEN.reader";

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
}

PhysicalInterfaceInfo interfaceInfo(const NetworkInterface& interface) {
    PhysicalInterfaceInfo info;
    info.bsdName = interface.bsdName().value_or("");
    if (const auto& mac = interface.hardwareAddressString()) info.mac = lowerCase(*mac);
    info.displayName = interface.localizedDisplayName().value_or(info.bsdName);
    info.interfaceType = interface.interfaceType().value_or("");
    return info;
}

// The order a person expects in a list of names: case-insensitive, digits by
// their numeric value (en2 before en10).
class LocalizedStandardOrder {
  public:
    LocalizedStandardOrder() {
        UErrorCode status = U_ZERO_ERROR;
        collator_.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) {
            collator_.reset();
            return;
        }
        collator_->setStrength(icu::Collator::SECONDARY);
        collator_->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    }
    bool operator()(const std::string& left, const std::string& right) const {
        if (!collator_) return left < right;
        UErrorCode status = U_ZERO_ERROR;
        auto result = collator_->compareUTF8(left, right, status);
        return U_SUCCESS(status) ? result == UCOL_LESS : left < right;
    }

  private:
    std::unique_ptr<icu::Collator> collator_;
};

std::optional<IPv4Address> firstAddress(const Json* value) {
    // The list must be a list of strings; its first entry counts.
    if (!value || !value->is_array() || value->empty()) return std::nullopt;
    for (const auto& entry : *value)
        if (!entry.is_string()) return std::nullopt;
    return IPv4Address::parse(value->front().get_ref<const std::string&>());
}

std::optional<IPv4Address> addressMember(const Json* dictionary, std::string_view key) {
    auto text = prefs::stringMember(dictionary, key);
    if (!text) return std::nullopt;
    return IPv4Address::parse(*text);
}

} // namespace

ConfigurationReader::ConfigurationReader(const NetworkPreferencesFactory& factory) : factory_(factory) {}

std::optional<StaticRoute> ConfigurationReader::routeFromDictionary(const Json& dictionary) {
    auto destination = addressMember(&dictionary, prefs::routeDestinationAddress);
    auto gateway = addressMember(&dictionary, prefs::routeGatewayAddress);
    if (!destination || !gateway) return std::nullopt;
    std::int64_t prefix = 32;
    if (auto mask = prefs::stringMember(&dictionary, prefs::routeSubnetMask))
        prefix = parsePrefixOrMask(*mask).value_or(32);
    return StaticRoute{randomUUID(), IPv4Subnet{networkAddress(*destination, prefix), prefix}, *gateway};
}

std::optional<ServiceInfo> ConfigurationReader::readService(const NetworkService& service) {
    ServiceInfo info;
    info.id = service.serviceID();
    if (info.id.empty()) return std::nullopt;
    auto interface = service.interface();

    ServiceConfig& config = info.config;
    config.mode = IPv4Mode::off;
    std::optional<Json> ipv4Configuration;
    auto ipv4 = service.copyProtocol(prefs::protocolTypeIPv4);
    if (ipv4) ipv4Configuration = ipv4->configuration();
    if (ipv4Configuration) {
        const Json* ipv4Dictionary = &*ipv4Configuration;
        info.rawIPv4Method = prefs::stringMember(ipv4Dictionary, prefs::ipv4ConfigMethod);
        if (ipv4->enabled() && info.rawIPv4Method) {
            // Every other method obtains an address from a server, except "Off",
            // which must never be reported (and so treated) as DHCP.
            const std::string& method = *info.rawIPv4Method;
            config.mode = method == prefs::configMethodManual ? IPv4Mode::manual
                          : method == prefs::configMethodOff  ? IPv4Mode::off
                                                              : IPv4Mode::dhcp;
        }
        config.address = firstAddress(prefs::member(ipv4Dictionary, prefs::ipv4Addresses));
        if (auto mask = firstAddress(prefs::member(ipv4Dictionary, prefs::ipv4SubnetMasks)))
            config.prefix = prefixForMask(mask->value);
        config.router = addressMember(ipv4Dictionary, prefs::ipv4Router);
        const Json* routes = prefs::member(ipv4Dictionary, prefs::ipv4AdditionalRoutes);
        if (routes && routes->is_array() &&
            std::all_of(routes->begin(), routes->end(), [](const Json& entry) { return entry.is_object(); }))
            for (const auto& entry : *routes)
                if (auto route = routeFromDictionary(entry)) config.routes.push_back(std::move(*route));
    }

    if (auto dns = service.copyProtocol(prefs::protocolTypeDNS))
        if (auto dnsConfiguration = dns->configuration()) {
            const Json* servers = prefs::member(&*dnsConfiguration, prefs::dnsServerAddresses);
            if (servers && servers->is_array())
                for (const auto& server : *servers)
                    if (server.is_string())
                        if (auto address = IPv4Address::parse(server.get_ref<const std::string&>()))
                            config.dnsServers.push_back(*address);
            const Json* domains = prefs::member(&*dnsConfiguration, prefs::dnsSearchDomains);
            if (domains && domains->is_array() &&
                std::all_of(domains->begin(), domains->end(),
                            [](const Json& entry) { return entry.is_string(); }))
                for (const auto& domain : *domains)
                    config.searchDomains.push_back(domain.get<std::string>());
        }

    info.name = service.name().value_or(info.id);
    info.enabled = service.enabled();
    if (interface) {
        info.bsdName = interface->bsdName();
        info.interfaceType = interface->interfaceType();
    }
    return info;
}

ConfigurationSnapshot ConfigurationReader::readConfiguration(NetworkPreferences* preferences) const {
    if (!preferences) {
        try {
            return tryReadConfiguration();
        } catch (const PreferencesError&) {
            return {};
        }
    }
    ConfigurationSnapshot snapshot;

    try {
        for (const auto& interface : preferences->copyAllInterfaces())
            if (interface.bsdName()) snapshot.allInterfaces.push_back(interfaceInfo(interface));
        for (const auto& interface : preferences->copyAvailableVLANPhysicalInterfaces()) {
            if (!interface.bsdName()) continue;
            auto info = interfaceInfo(interface);
            if (info.interfaceType != prefs::interfaceTypeIEEE80211)
                snapshot.physicalInterfaces.push_back(std::move(info));
        }
    } catch (const PreferencesError&) {
        // The kernel cannot be asked: no interfaces, and the store's part is read all the same.
        snapshot.allInterfaces.clear();
        snapshot.physicalInterfaces.clear();
    }
    LocalizedStandardOrder before;
    std::stable_sort(
        snapshot.physicalInterfaces.begin(), snapshot.physicalInterfaces.end(),
        [&](const auto& left, const auto& right) { return before(left.bsdName, right.bsdName); });

    for (const auto& vlan : preferences->copyAllVLANs()) {
        auto tag = vlan.tag();
        auto parent = vlan.physicalInterface();
        if (vlan.bsdName().empty() || !tag || !parent || !parent->bsdName()) continue;
        snapshot.vlans.push_back({vlan.bsdName(), *tag, *parent->bsdName(),
                                  vlan.localizedDisplayName().value_or("VLAN " + std::to_string(*tag)),
                                  readKernelMTU(vlan.bsdName())});
    }
    std::stable_sort(snapshot.vlans.begin(), snapshot.vlans.end(),
                     [](const VLANInfo& left, const VLANInfo& right) {
                         if (left.parentBSD != right.parentBSD) return left.parentBSD < right.parentBSD;
                         return left.tag < right.tag;
                     });

    if (auto set = preferences->copyCurrentSet()) {
        for (const auto& service : set->services())
            if (auto info = readService(service)) snapshot.services.push_back(std::move(*info));
        snapshot.serviceOrder = set->serviceOrder().value_or(std::vector<std::string>{});
    }
    return snapshot;
}

ConfigurationSnapshot ConfigurationReader::tryReadConfiguration() const {
    auto preferences = factory_.create(readerClientName);
    return readConfiguration(preferences.get());
}

} // namespace qen
