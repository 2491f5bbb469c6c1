#include "platform/netstore/nm/ProfileMapping.h"

#include "platform/keyfile/KeyfileValue.h"
#include "platform/netstore/NetworkPreferencesKeys.h"
#include "platform/netstore/PreferencesJson.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

namespace qen::nm {

namespace {

std::string key(std::string_view name) {
    return std::string(name);
}

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
    return text;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
}

std::optional<int64_t> number(std::string_view text) {
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::optional<uint32_t> parseAddress(std::string_view text) {
    uint32_t value = 0;
    int parts = 0;
    while (parts < 4) {
        auto dot = text.find('.');
        auto part = number(text.substr(0, dot));
        if (!part || *part < 0 || *part > 255) return std::nullopt;
        value = (value << 8) | static_cast<uint32_t>(*part);
        ++parts;
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    if (parts != 4) return std::nullopt;
    return value;
}

std::string addressText(uint32_t value) {
    return std::to_string(value >> 24) + "." + std::to_string((value >> 16) & 255) + "." +
           std::to_string((value >> 8) & 255) + "." + std::to_string(value & 255);
}

std::string maskText(int64_t prefix) {
    uint32_t mask = prefix <= 0 ? 0 : prefix >= 32 ? 0xffffffffu : ~((1u << (32 - prefix)) - 1);
    return addressText(mask);
}

// A dotted mask (or a prefix written as a number) → the prefix; 32 when unreadable.
int64_t prefixOf(std::string_view mask) {
    if (!mask.empty() && mask.front() == '/') mask.remove_prefix(1);
    if (auto prefix = number(mask); prefix && *prefix >= 0 && *prefix <= 32) return *prefix;
    auto value = parseAddress(mask);
    if (!value) return 32;
    int64_t prefix = 0;
    while (prefix < 32 && (*value & (0x80000000u >> prefix)))
        ++prefix;
    return prefix;
}

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    while (true) {
        auto at = text.find(separator);
        parts.emplace_back(text.substr(0, at));
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 1);
    }
    return parts;
}

// "address3" → 3 for stem "address"; nothing for other keys.
std::optional<int64_t> indexOf(std::string_view key, std::string_view stem) {
    if (!key.starts_with(stem)) return std::nullopt;
    return number(key.substr(stem.size()));
}

// Entries of a section whose key is stem<N>, by N.
std::vector<std::string> indexed(const Keyfile& keyfile, std::string_view section, std::string_view stem) {
    std::vector<std::pair<int64_t, std::string>> found;
    if (const auto* entries = keyfile.section(section))
        for (const auto& [name, value] : entries->entries)
            if (auto index = indexOf(name, stem)) found.emplace_back(*index, unescapeKeyfileValue(value));
    std::sort(found.begin(), found.end());
    std::vector<std::string> values;
    for (auto& [index, value] : found)
        values.push_back(std::move(value));
    return values;
}

// The `a;b;` text of a list, as the keyfile writes it (kept in user data while IPv4 is off).
std::string listText(const std::vector<std::string>& values) {
    std::string text;
    for (const auto& value : values)
        text += value + ";";
    return text;
}

std::vector<std::string> listItems(const std::optional<std::string>& text) {
    std::vector<std::string> items;
    if (!text) return items;
    for (auto& item : split(*text, ';'))
        if (!item.empty()) items.push_back(std::move(item));
    return items;
}

std::vector<std::string> strings(const Json* array) {
    std::vector<std::string> values;
    if (array && array->is_array())
        for (const auto& entry : *array)
            if (entry.is_string()) values.push_back(entry.get<std::string>());
    return values;
}

// One group of settings that the store owns and writes as a whole.
struct Family {
    std::string_view section;
    bool (*matches)(std::string_view key);
};

template <std::size_t N> struct Name {
    char text[N];
    constexpr Name(const char (&name)[N]) { std::copy_n(name, N, text); }
};

template <Name name> bool is(std::string_view key) {
    return key == std::string_view(name.text);
}

bool isAddressOrGateway(std::string_view key) {
    return key == "gateway" || key == "addresses" || indexOf(key, "address").has_value();
}

bool isRoute(std::string_view key) {
    if (key == "routes") return true;
    if (key.ends_with("_options")) key.remove_suffix(8);
    return indexOf(key, "route").has_value();
}

const std::array<Family, 18> families{{
    {"connection", is<"id">},
    {"connection", is<"type">},
    {"connection", is<"autoconnect">},
    {"connection", is<"interface-name">},
    {"ipv4", is<"method">},
    {"ipv4", isAddressOrGateway},
    {"ipv4", is<"dns">},
    {"ipv4", is<"dns-search">},
    {"ipv4", isRoute},
    {"ipv4", is<"route-metric">},
    {"ipv4", is<"dns-priority">},
    {"ethernet", is<"mtu">},
    {"vlan", is<"parent">},
    {"vlan", is<"id">},
    {"user", is<"cz.qen.vlan-name">},
    {"user", is<"cz.qen.order">},
    {"user", is<"cz.qen.dns">},
    {"user", is<"cz.qen.dns-search">},
}};

// A route's identity: destination, prefix and gateway ("0.0.0.0" and none are the
// same: NetworkManager writes the former when a metric follows). Metric and options
// are the route's own settings, not part of what the store says about it.
struct RouteKey {
    std::optional<uint32_t> destination;
    int64_t prefix = 32;
    uint32_t gateway = 0;
    std::string text; // when the destination does not parse, the value's first field as it stands
    bool operator==(const RouteKey&) const = default;
};

RouteKey routeKey(std::string_view value) {
    auto parts = split(value, ',');
    RouteKey key;
    auto slash = parts[0].find('/');
    key.destination = parseAddress(std::string_view(parts[0]).substr(0, slash));
    if (slash != std::string::npos) key.prefix = prefixOf(std::string_view(parts[0]).substr(slash + 1));
    if (!key.destination) key.text = parts[0];
    if (parts.size() > 1) key.gateway = parseAddress(parts[1]).value_or(0);
    return key;
}

// `routeN` entries of `[ipv4]` with their `routeN_options`, in N's order.
struct RouteEntry {
    int64_t index = 0;
    std::string value;
    std::optional<std::string> options;
};

std::vector<RouteEntry> routeEntries(const Keyfile& keyfile) {
    std::vector<RouteEntry> routes;
    const auto* section = keyfile.section("ipv4");
    if (!section) return routes;
    for (const auto& [name, value] : section->entries)
        if (auto index = indexOf(name, "route")) routes.push_back({*index, value, std::nullopt});
    std::sort(routes.begin(), routes.end(),
              [](const RouteEntry& left, const RouteEntry& right) { return left.index < right.index; });
    for (auto& route : routes)
        route.options = keyfile.raw("ipv4", "route" + std::to_string(route.index) + "_options");
    return routes;
}

// The routes `wanted` names, in its order, written over `base`'s: a route `base`
// has already (same destination, prefix and gateway) keeps its value and options
// (metric, `table=` and the like), so only added and removed routes change. They are
// numbered from 1 without gaps, as NetworkManager writes them.
void writeRoutes(Keyfile& base, const Keyfile& wanted) {
    auto existing = routeEntries(base);
    std::vector<bool> taken(existing.size(), false);
    std::vector<RouteEntry> result;
    for (auto& route : routeEntries(wanted)) {
        const RouteKey key = routeKey(route.value);
        for (std::size_t i = 0; i < existing.size(); ++i)
            if (!taken[i] && routeKey(existing[i].value) == key) {
                taken[i] = true;
                route = existing[i];
                break;
            }
        result.push_back(std::move(route));
    }
    base.eraseIf("ipv4", isRoute);
    int64_t index = 0;
    for (auto& route : result) {
        const std::string name = "route" + std::to_string(++index);
        base.setRaw("ipv4", name, std::move(route.value));
        if (route.options) base.setRaw("ipv4", name + "_options", std::move(*route.options));
    }
}

std::vector<std::pair<std::string, std::string>> fragment(const Keyfile& keyfile, const Family& family) {
    std::vector<std::pair<std::string, std::string>> entries;
    if (const auto* section = keyfile.section(family.section))
        for (const auto& entry : section->entries)
            if (family.matches(entry.first)) entries.push_back(entry);
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::optional<std::string> currentSetOf(const Json& contents) {
    auto path = prefs::stringMember(&contents, prefs::currentSet);
    if (!path || !path->starts_with("/Sets/")) return std::nullopt;
    return path->substr(6);
}

// The current set's service order, where it is in the contents; null when there is none.
const Json* serviceOrderOf(const Json& contents) {
    auto setID = currentSetOf(contents);
    if (!setID) return nullptr;
    const Json* set = prefs::objectMember(prefs::objectMember(&contents, prefs::sets), *setID);
    const Json* ipv4 =
        prefs::objectMember(prefs::objectMember(prefs::objectMember(set, prefs::network), prefs::global),
                            prefs::protocolTypeIPv4);
    const Json* order = prefs::member(ipv4, prefs::serviceOrder);
    return order && order->is_array() ? order : nullptr;
}

// Every ordered service's position, as orderPosition gives it.
std::unordered_map<std::string, int64_t> orderPositions(const Json& contents) {
    std::unordered_map<std::string, int64_t> positions;
    if (const Json* order = serviceOrderOf(contents)) {
        int64_t position = 0;
        for (const auto& entry : *order)
            if (entry.is_string()) positions.try_emplace(entry.get_ref<const std::string&>(), position++);
    }
    return positions;
}

std::optional<int64_t> orderPosition(const Json& contents, const std::string& serviceID) {
    // Searched where it is: a commit asks this for every service, and a copy of the order
    // each time made a thousand services' commit a million string copies.
    const Json* order = serviceOrderOf(contents);
    if (!order) return std::nullopt;
    int64_t position = 0;
    for (const auto& entry : *order) {
        if (!entry.is_string()) continue;
        if (entry.get_ref<const std::string&>() == serviceID) return position;
        ++position;
    }
    return std::nullopt;
}

std::string profileType(const std::optional<std::string>& hardware) {
    if (hardware == std::optional<std::string>(prefs::interfaceTypeVLAN)) return "vlan";
    if (hardware == std::optional<std::string>(prefs::hardwareAirPort) ||
        hardware == std::optional<std::string>(prefs::interfaceTypeIEEE80211))
        return "wifi";
    return "ethernet";
}

std::string nmMethod(const Json* ipv4) {
    if (!ipv4 || ipv4->contains(key(prefs::inactive))) return "disabled";
    auto method = prefs::stringMember(ipv4, prefs::ipv4ConfigMethod);
    if (!method || *method == prefs::configMethodOff) return "disabled";
    if (*method == prefs::configMethodManual) return "manual";
    if (*method == prefs::configMethodDHCP || *method == prefs::configMethodBOOTP ||
        *method == prefs::configMethodINFORM)
        return "auto";
    return *method; // a method NetworkManager named itself, read back as it was
}

} // namespace

std::string uuidForService(const std::string& serviceID) {
    return lower(serviceID);
}

std::string serviceIDForUUID(const std::string& uuid) {
    return upper(uuid);
}

bool isService(const ProfileView& profile) {
    if (profile.external) return false;
    auto type = profile.keyfile.raw("connection", "type");
    return type == "ethernet" || type == "802-3-ethernet" || type == "vlan" || type == "wifi" ||
           type == "802-11-wireless";
}

std::optional<MappedService> mapService(const ProfileView& profile, const DisplayNames& displayNames) {
    if (!isService(profile)) return std::nullopt;
    const Keyfile& k = profile.keyfile;
    MappedService mapped;
    mapped.serviceID = serviceIDForUUID(profile.uuid);
    const std::string type = k.raw("connection", "type").value_or("");
    const bool isVLAN = type == "vlan";
    const bool isWifi = type == "wifi" || type == "802-11-wireless";

    Json service = Json::object();
    if (auto name = k.text("connection", "id")) service[key(prefs::userDefinedName)] = *name;
    if (k.raw("connection", "autoconnect") == "false") service[key(prefs::inactive)] = 1;

    std::optional<std::string> device = k.text("connection", "interface-name");
    if (device && device->empty()) device.reset();
    auto parent = k.text("vlan", "parent");
    auto tag = number(k.raw("vlan", "id").value_or(""));
    if (!device && isVLAN && parent && tag) device = *parent + "." + std::to_string(*tag);
    if (!device) device = profile.activeInterface;
    auto vlanName = k.text("user", "cz.qen.vlan-name");

    Json interface = Json::object();
    if (device) interface[key(prefs::deviceName)] = *device;
    interface[key(prefs::hardware)] = std::string(isVLAN   ? prefs::interfaceTypeVLAN
                                                  : isWifi ? prefs::hardwareAirPort
                                                           : prefs::interfaceTypeEthernet);
    interface[key(prefs::type)] = std::string(prefs::interfaceTypeEthernet);
    if (isVLAN && vlanName)
        interface[key(prefs::userDefinedName)] = *vlanName;
    else if (device && displayNames)
        if (auto display = displayNames(*device)) interface[key(prefs::userDefinedName)] = *display;
    service[key(prefs::interfaceEntity)] = std::move(interface);

    const std::string method = k.raw("ipv4", "method").value_or("auto");
    Json ipv4 = Json::object();
    if (method != "disabled") {
        ipv4[key(prefs::ipv4ConfigMethod)] = method == "auto"     ? std::string(prefs::configMethodDHCP)
                                             : method == "manual" ? std::string(prefs::configMethodManual)
                                                                  : method;
        Json addresses = Json::array();
        Json masks = Json::array();
        std::optional<std::string> router = k.text("ipv4", "gateway");
        for (const auto& entry : indexed(k, "ipv4", "address")) {
            auto parts = split(entry, ',');
            auto slash = parts[0].find('/');
            addresses.push_back(parts[0].substr(0, slash));
            masks.push_back(maskText(slash == std::string::npos ? 32 : prefixOf(parts[0].substr(slash + 1))));
            if (parts.size() > 1 && !router && !parts[1].empty()) router = parts[1];
        }
        if (!addresses.empty()) {
            ipv4[key(prefs::ipv4Addresses)] = std::move(addresses);
            ipv4[key(prefs::ipv4SubnetMasks)] = std::move(masks);
        }
        if (router) ipv4[key(prefs::ipv4Router)] = *router;
        Json routes = Json::array();
        for (const auto& entry : indexed(k, "ipv4", "route")) {
            auto parts = split(entry, ',');
            auto slash = parts[0].find('/');
            Json route = Json::object();
            route[key(prefs::routeDestinationAddress)] = parts[0].substr(0, slash);
            route[key(prefs::routeSubnetMask)] =
                maskText(slash == std::string::npos ? 32 : prefixOf(parts[0].substr(slash + 1)));
            if (parts.size() > 1 && !parts[1].empty() && parts[1] != "0.0.0.0")
                route[key(prefs::routeGatewayAddress)] = parts[1];
            routes.push_back(std::move(route));
        }
        if (!routes.empty()) ipv4[key(prefs::ipv4AdditionalRoutes)] = std::move(routes);
    }
    service[key(prefs::protocolTypeIPv4)] = std::move(ipv4);

    Json dns = Json::object();
    auto servers = method == "disabled" ? listItems(k.text("user", "cz.qen.dns"))
                                        : k.list("ipv4", "dns").value_or(std::vector<std::string>{});
    auto domains = method == "disabled" ? listItems(k.text("user", "cz.qen.dns-search"))
                                        : k.list("ipv4", "dns-search").value_or(std::vector<std::string>{});
    if (!servers.empty()) dns[key(prefs::dnsServerAddresses)] = servers;
    if (!domains.empty()) dns[key(prefs::dnsSearchDomains)] = domains;
    service[key(prefs::protocolTypeDNS)] = std::move(dns);

    if (auto mtu = number(k.raw("ethernet", "mtu").value_or("")); mtu && *mtu > 0 && !isWifi)
        service[key(prefs::ethernetEntity)] = Json{{key(prefs::mtu), *mtu}};

    if (isVLAN && device) {
        Json vlan = Json::object();
        if (parent) vlan[key(prefs::vlanDevice)] = *parent;
        if (tag) vlan[key(prefs::vlanTag)] = *tag;
        if (vlanName) vlan[key(prefs::userDefinedName)] = *vlanName;
        mapped.vlan.emplace(*device, std::move(vlan));
    }
    mapped.order = number(k.text("user", "cz.qen.order").value_or(""));
    mapped.service = std::move(service);
    return mapped;
}

Json contentsFromServices(const std::vector<const MappedService*>& mapped) {
    Json services = Json::object();
    Json vlans = Json::object();
    std::vector<std::pair<int64_t, std::string>> ordered;
    std::vector<std::string> members;
    for (const MappedService* entry : mapped) {
        // The first profile of a VLAN names it.
        if (entry->vlan && !vlans.contains(entry->vlan->first))
            vlans[entry->vlan->first] = entry->vlan->second;
        if (entry->order)
            ordered.emplace_back(*entry->order, entry->serviceID);
        else
            members.push_back(entry->serviceID);
        services[entry->serviceID] = entry->service;
    }

    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& left, const auto& right) { return left.first < right.first; });
    Json order = Json::array();
    Json setServices = Json::object();
    for (const auto& [position, serviceID] : ordered) {
        order.push_back(serviceID);
        setServices[serviceID] = Json{{key(prefs::link), "/NetworkServices/" + serviceID}};
    }
    for (const auto& serviceID : members)
        setServices[serviceID] = Json{{key(prefs::link), "/NetworkServices/" + serviceID}};

    Json set = Json::object();
    set[key(prefs::network)] = Json{
        {key(prefs::global), Json{{key(prefs::protocolTypeIPv4), Json{{key(prefs::serviceOrder), order}}}}},
        {key(prefs::service), setServices}};
    set[key(prefs::userDefinedName)] = currentSetName;

    Json contents = Json::object();
    contents[key(prefs::currentSet)] = std::string("/Sets/") + currentSetID;
    contents[key(prefs::sets)] = Json{{currentSetID, std::move(set)}};
    contents[key(prefs::networkServices)] = std::move(services);
    contents[key(prefs::virtualNetworkInterfaces)] = Json{{key(prefs::vlanEntity), std::move(vlans)}};
    return contents;
}

Json contentsFromProfiles(const std::vector<ProfileView>& profiles, const DisplayNames& displayNames) {
    std::vector<MappedService> mapped;
    for (const auto& profile : profiles)
        if (auto service = mapService(profile, displayNames)) mapped.push_back(std::move(*service));
    std::vector<const MappedService*> pointers;
    for (const auto& service : mapped)
        pointers.push_back(&service);
    return contentsFromServices(pointers);
}

std::vector<std::string> profileServiceIDs(const Json& contents) {
    std::vector<std::string> serviceIDs;
    if (const Json* services = prefs::objectMember(&contents, prefs::networkServices))
        for (const auto& [serviceID, service] : services->items())
            if (prefs::stringMember(prefs::objectMember(&service, prefs::interfaceEntity), prefs::deviceName))
                serviceIDs.push_back(serviceID);
    return serviceIDs;
}

Keyfile ownedSettings(const Json& contents, const std::string& serviceID) {
    Keyfile k;
    const Json* service =
        prefs::objectMember(prefs::objectMember(&contents, prefs::networkServices), serviceID);
    const Json* interface = prefs::objectMember(service, prefs::interfaceEntity);
    auto device = prefs::stringMember(interface, prefs::deviceName);
    if (!device) return k;
    const std::string type = profileType(prefs::stringMember(interface, prefs::hardware));

    if (auto name = prefs::stringMember(service, prefs::userDefinedName))
        k.setText("connection", "id", *name);
    k.setRaw("connection", "type", type);
    if (prefs::member(service, prefs::inactive)) k.setRaw("connection", "autoconnect", "false");
    k.setText("connection", "interface-name", *device);

    const Json* ipv4 = prefs::objectMember(service, prefs::protocolTypeIPv4);
    const std::string method = nmMethod(ipv4);
    if (ipv4) {
        k.setRaw("ipv4", "method", method);
        if (method != "disabled") {
            auto addresses = strings(prefs::member(ipv4, prefs::ipv4Addresses));
            auto masks = strings(prefs::member(ipv4, prefs::ipv4SubnetMasks));
            auto router = prefs::stringMember(ipv4, prefs::ipv4Router);
            for (std::size_t i = 0; i < addresses.size(); ++i) {
                std::string value =
                    addresses[i] + "/" + std::to_string(i < masks.size() ? prefixOf(masks[i]) : int64_t{32});
                if (i == 0 && router) value += "," + *router;
                k.setText("ipv4", "address" + std::to_string(i + 1), value);
            }
            if (addresses.empty() && router) k.setText("ipv4", "gateway", *router);
            const Json* routes = prefs::member(ipv4, prefs::ipv4AdditionalRoutes);
            int index = 0;
            if (routes && routes->is_array())
                for (const auto& route : *routes) {
                    auto destination = prefs::stringMember(&route, prefs::routeDestinationAddress);
                    if (!destination) continue;
                    auto mask = prefs::stringMember(&route, prefs::routeSubnetMask);
                    std::string value =
                        *destination + "/" + std::to_string(mask ? prefixOf(*mask) : int64_t{32});
                    if (auto gateway = prefs::stringMember(&route, prefs::routeGatewayAddress))
                        value += "," + *gateway;
                    k.setText("ipv4", "route" + std::to_string(++index), value);
                }
        }
    }

    const Json* dns = prefs::objectMember(service, prefs::protocolTypeDNS);
    auto servers = strings(prefs::member(dns, prefs::dnsServerAddresses));
    auto domains = strings(prefs::member(dns, prefs::dnsSearchDomains));
    // NetworkManager refuses DNS settings while IPv4 is off; they wait in user data.
    if (method == "disabled") {
        if (!servers.empty()) k.setText("user", "cz.qen.dns", listText(servers));
        if (!domains.empty()) k.setText("user", "cz.qen.dns-search", listText(domains));
    } else {
        if (!servers.empty()) k.setList("ipv4", "dns", servers);
        if (!domains.empty()) k.setList("ipv4", "dns-search", domains);
    }

    if (auto position = orderPosition(contents, serviceID)) {
        k.setRaw("user", "cz.qen.order", std::to_string(*position));
        k.setRaw("ipv4", "route-metric", std::to_string(orderBase + *position));
        k.setRaw("ipv4", "dns-priority", std::to_string(orderBase + *position));
    }

    if (type != "wifi")
        if (auto mtu = prefs::integerMember(prefs::objectMember(service, prefs::ethernetEntity), prefs::mtu))
            k.setRaw("ethernet", "mtu", std::to_string(*mtu));

    if (type == "vlan") {
        const Json* vlan = prefs::objectMember(
            prefs::objectMember(prefs::objectMember(&contents, prefs::virtualNetworkInterfaces),
                                prefs::vlanEntity),
            *device);
        if (auto parent = prefs::stringMember(vlan, prefs::vlanDevice)) k.setText("vlan", "parent", *parent);
        if (auto tag = prefs::integerMember(vlan, prefs::vlanTag))
            k.setRaw("vlan", "id", std::to_string(*tag));
        if (auto name = prefs::stringMember(vlan, prefs::userDefinedName))
            k.setText("user", "cz.qen.vlan-name", *name);
    }
    return k;
}

std::vector<std::string> changedProfileServiceIDs(const Json& before, const Json& after) {
    const Json* servicesBefore = prefs::objectMember(&before, prefs::networkServices);
    const Json* servicesAfter = prefs::objectMember(&after, prefs::networkServices);
    auto vlanOf = [](const Json& contents, const Json* service) -> const Json* {
        auto device =
            prefs::stringMember(prefs::objectMember(service, prefs::interfaceEntity), prefs::deviceName);
        if (!device) return nullptr;
        return prefs::objectMember(
            prefs::objectMember(prefs::objectMember(&contents, prefs::virtualNetworkInterfaces),
                                prefs::vlanEntity),
            *device);
    };
    auto same = [](const Json* left, const Json* right) {
        return left == right || (left && right && *left == *right);
    };
    const auto positionsBefore = orderPositions(before);
    const auto positionsAfter = orderPositions(after);
    auto positionIn = [](const std::unordered_map<std::string, int64_t>& positions, const std::string& id) {
        auto found = positions.find(id);
        return found == positions.end() ? std::optional<int64_t>() : std::optional(found->second);
    };
    const auto oldIDs = profileServiceIDs(before);
    const std::unordered_set<std::string> old(oldIDs.begin(), oldIDs.end());
    std::vector<std::string> changed;
    for (const auto& id : profileServiceIDs(after)) {
        if (!old.contains(id)) continue;
        const Json* serviceBefore = prefs::objectMember(servicesBefore, id);
        const Json* serviceAfter = prefs::objectMember(servicesAfter, id);
        // The owned settings are made of the service, its place in the order and its VLAN's entry
        // alone: with all three the same, they are.
        if (same(serviceBefore, serviceAfter) &&
            positionIn(positionsBefore, id) == positionIn(positionsAfter, id) &&
            same(vlanOf(before, serviceBefore), vlanOf(after, serviceAfter)))
            continue;
        if (!(ownedSettings(before, id) == ownedSettings(after, id))) changed.push_back(id);
    }
    return changed;
}

Keyfile writeProfile(const Json& before, const Json& after, const std::string& serviceID, Keyfile base) {
    const Keyfile old = ownedSettings(before, serviceID);
    const Keyfile wanted = ownedSettings(after, serviceID);
    if (!base.raw("connection", "uuid")) base.setRaw("connection", "uuid", uuidForService(serviceID));
    for (const auto& family : families) {
        auto entries = fragment(wanted, family);
        // Only what this transaction changed is written; the rest stays as the profile has it.
        if (!old.sections().empty() && fragment(old, family) == entries) continue;
        if (family.matches == isRoute) {
            writeRoutes(base, wanted);
            continue;
        }
        base.eraseIf(family.section, family.matches);
        for (auto& [name, value] : entries)
            base.setRaw(family.section, name, value);
    }
    return base;
}

bool ownedSettingsEqual(const Keyfile& left, const Keyfile& right) {
    return std::all_of(families.begin(), families.end(), [&](const Family& family) {
        return fragment(left, family) == fragment(right, family);
    });
}

} // namespace qen::nm
