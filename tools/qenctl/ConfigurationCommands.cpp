// The configuration requests in a form for people: VLANs, services, untagged
// addresses and MTUs, and the configuration as the helper sees it.
//
// A configuration is given with the options of tools/qenctl/ServiceOptions.h; a new
// service starts from DHCP, an updated one from its configuration in the store.

#include "protocol/Json.h"
#include "protocol/ServiceDescription.h"
#include "protocol/UUIDText.h"
#include "tools/qenctl/Commands.h"
#include "tools/qenctl/ServiceOptions.h"
#include "tools/qenctl/StoreSnapshot.h"

#include <iostream>

namespace qenctl {

namespace {

qen::ServiceConfig configOnly(Reader& reader) {
    ConfigOptions options;
    while (!reader.done())
        if (!options.take(reader)) throw UsageError("unknown option " + reader.peek());
    return options.applyTo({});
}

// PARENT TAG [--description TEXT] [--mtu N] [--primary] [configuration], entries
// separated by a lone "+".
int createVLANs(const Client& client, const Arguments& arguments) {
    qen::request::CreateVLANs request;
    Reader reader(arguments);
    while (!reader.done()) {
        qen::VLANCreateRequest entry;
        entry.parentBSD = reader.take("PARENT");
        entry.tag = number(reader.take("TAG"), "the tag");
        ConfigOptions config;
        while (!reader.done() && reader.peek() != "+") {
            if (config.take(reader)) continue;
            const std::string option = reader.take("an option");
            if (option == "--description")
                entry.description = reader.take("a text after --description");
            else if (option == "--mtu")
                entry.mtu = number(reader.take("a number after --mtu"), "the MTU");
            else if (option == "--primary")
                entry.primary = true;
            else
                throw UsageError("unknown option " + option);
        }
        if (!reader.done()) reader.take("+");
        entry.config = config.applyTo({});
        request.entries.push_back(std::move(entry));
    }
    if (request.entries.empty()) throw UsageError("expected PARENT TAG");
    return client.run(request);
}

int deleteVLANs(const Client& client, const Arguments& arguments) {
    if (arguments.empty()) throw UsageError("expected VLAN names");
    return client.run(qen::request::DeleteVLANs{arguments});
}

int setVLANMTU(const Client& client, const Arguments& arguments) {
    if (arguments.size() != 2) throw UsageError("expected VLAN MTU");
    return client.run(qen::request::SetVLANMTU{arguments[0], number(arguments[1], "the MTU")});
}

// The ID as the store writes it: nmcli prints UUIDs in lower case, the store in upper.
std::string serviceID(const std::string& text) {
    auto canonical = qen::canonicalUUIDText(text);
    if (!canonical) throw UsageError("not a service ID (a UUID, as qenctl config show lists them): " + text);
    return *canonical;
}

// SERVICE-ID [--primary | --last] [configuration]: the service's configuration in the
// store with only the named options changed (the wire takes a whole configuration).
int updateService(const Client& client, const Arguments& arguments) {
    Reader reader(arguments);
    qen::request::UpdateService request;
    request.serviceID = serviceID(reader.take("SERVICE-ID"));
    ConfigOptions options;
    while (!reader.done()) {
        if (options.take(reader)) continue;
        const std::string option = reader.take("an option");
        if (option == "--primary" || option == "--last")
            request.primary = option == "--primary";
        else
            throw UsageError("unknown option " + option);
    }
    if (!options.any() && !request.primary) throw UsageError("nothing to change: name an option");
    const auto snapshot = readStoreSnapshot(client, std::nullopt);
    const auto& service = serviceInSnapshot(snapshot, request.serviceID);
    qen::ServiceConfig current;
    try {
        current = service.at("config").get<qen::ServiceConfig>();
    } catch (const std::exception& error) {
        throw Failure("cannot read the configuration of service " + request.serviceID + ": " + error.what());
    }
    request.config = options.applyTo(current);
    return client.run(request);
}

int deleteServices(const Client& client, const Arguments& arguments) {
    if (arguments.empty()) throw UsageError("expected service IDs");
    Arguments ids;
    for (const auto& id : arguments)
        ids.push_back(serviceID(id));
    return client.run(qen::request::DeleteServices{ids});
}

// ADAPTER NAME [configuration]
int configureUntagged(const Client& client, const Arguments& arguments) {
    Reader reader(arguments);
    qen::request::ConfigureUntagged request;
    request.bsdName = reader.take("ADAPTER");
    request.serviceName = reader.take("NAME");
    request.config = configOnly(reader);
    return client.run(request);
}

std::string text(const qen::Json& value, std::string_view key) {
    const auto found = value.find(key);
    return found != value.end() && found->is_string() ? found->get<std::string>() : "—";
}

template <typename Item, typename Show>
std::string joined(const std::vector<Item>& items, Show show, std::string_view separator) {
    std::string result;
    for (const auto& item : items)
        result += (result.empty() ? "" : std::string(separator)) + show(item);
    return result.empty() ? "--" : result;
}

// A service's IPv4 settings as nmcli shows a profile's (nmcli -f ipv4 connection show NAME).
void printIPv4Settings(const qen::ServiceConfig& config) {
    auto row = [](std::string_view name, const std::string& value) {
        std::cout << "    " << name << std::string(18 - name.size(), ' ') << value << '\n';
    };
    row("ipv4.method:", config.mode == qen::IPv4Mode::dhcp     ? "auto"
                        : config.mode == qen::IPv4Mode::manual ? "manual"
                                                               : "disabled");
    std::string address = "--";
    if (config.address && config.prefix)
        address = config.address->text() + "/" + std::to_string(*config.prefix);
    row("ipv4.addresses:", address);
    row("ipv4.gateway:", config.router ? config.router->text() : "--");
    row("ipv4.dns:", joined(
                         config.dnsServers, [](const qen::IPv4Address& a) { return a.text(); }, ","));
    row("ipv4.dns-search:", joined(
                                config.searchDomains, [](const std::string& d) { return d; }, ","));
    row("ipv4.routes:", joined(
                            config.routes,
                            [](const qen::StaticRoute& route) {
                                return "{ ip = " + route.destination.text() +
                                       ", nh = " + route.gateway.text() + " }";
                            },
                            "; "));
}

int showConfiguration(const Client& client, const Arguments& arguments) {
    std::optional<std::string> store;
    if (arguments.size() == 2 && arguments[0] == "--store") {
        if (arguments[1] != "file" && arguments[1] != "networkmanager")
            throw UsageError("--store takes file or networkmanager");
        store = arguments[1];
    } else if (!arguments.empty()) {
        throw UsageError("unexpected argument " + arguments[0]);
    }
    const auto snapshot = readStoreSnapshot(client, store);
    if (client.json) {
        std::cout << snapshot.dump(2, ' ', false, qen::Json::error_handler_t::replace) << '\n';
        return success;
    }
    std::cout << "Services:\n";
    for (const auto& service : snapshot.value("services", qen::Json::array())) {
        std::optional<qen::ServiceConfig> config;
        try {
            config = service.at("config").get<qen::ServiceConfig>();
        } catch (const std::exception&) {
        }
        std::cout << "  " << text(service, "name") << "  [" << text(service, "bsdName") << ", "
                  << text(service, "interfaceType") << "]  " << (config ? qen::summary(*config) : "—")
                  << (service.value("enabled", true) ? "" : "  (off)") << "\n    " << text(service, "id")
                  << '\n';
        if (config) printIPv4Settings(*config);
    }
    std::cout << "VLANs:\n";
    for (const auto& vlan : snapshot.value("vlans", qen::Json::array())) {
        const auto mtu = vlan.find("mtu");
        std::cout << "  " << text(vlan, "bsdName") << "  VLAN " << vlan.value("tag", std::int64_t{0})
                  << " on " << text(vlan, "parentBSD") << "  “" << text(vlan, "name") << "”  MTU "
                  << (mtu != vlan.end() && mtu->is_number_integer() ? std::to_string(mtu->get<std::int64_t>())
                                                                    : "—")
                  << '\n';
    }
    std::cout << "Adapters:\n";
    for (const auto& adapter : snapshot.value("physicalInterfaces", qen::Json::array()))
        std::cout << "  " << text(adapter, "bsdName") << "  " << text(adapter, "displayName") << "  "
                  << text(adapter, "mac") << '\n';
    return success;
}

using Subcommand = std::pair<std::string_view, int (*)(const Client&, const Arguments&)>;

int dispatch(const Client& client, const Arguments& arguments, std::initializer_list<Subcommand> table) {
    if (!arguments.empty())
        for (const auto& [name, run] : table)
            if (arguments[0] == name) return run(client, Arguments(arguments.begin() + 1, arguments.end()));
    std::string names;
    for (const auto& [name, run] : table)
        names += (names.empty() ? "" : ", ") + std::string(name);
    throw UsageError("expected one of " + names);
}

} // namespace

std::vector<Command> configurationCommands() {
    return {
        {"vlan",
         "vlan create PARENT TAG [--description TEXT] [--mtu N] [--primary] [CONFIG] [+ PARENT TAG …]\n"
         "                   tagged VLANs, each with a service; CONFIG: --dhcp | --off | --ip A/P [--router "
         "A],\n"
         "                   --dns A, --search DOMAIN (each as often as needed)\n"
         "vlan delete VLAN…  VLAN interfaces with every service on them\n"
         "vlan mtu VLAN MTU  the MTU of a VLAN (1280–1500)",
         [](const Client& client, const Arguments& arguments) {
             return dispatch(client, arguments,
                             {{"create", createVLANs}, {"delete", deleteVLANs}, {"mtu", setVLANMTU}});
         }},
        {"service",
         "service update ID [--primary|--last] [--dhcp|--manual|--off] [--ip A/P]\n"
         "                   [--router A|--no-router] [--dns A…|--no-dns] [--search D…|--no-search]\n"
         "                   [--route DEST/P via GW…] [--no-routes]\n"
         "                   change only the named settings of a service (ID in any case);\n"
         "                   kept routes stay, --dns/--search replace the lists\n"
         "service delete ID… Ethernet or VLAN services",
         [](const Client& client, const Arguments& arguments) {
             return dispatch(client, arguments, {{"update", updateService}, {"delete", deleteServices}});
         }},
        {"untagged",
         "untagged ADAPTER NAME [CONFIG]\n"
         "                   an adapter's untagged address (NAME names a new service)",
         configureUntagged},
        {"config",
         "config show [--store file|networkmanager]\n"
         "                   the network configuration in the running helper's store (or the one\n"
         "                   named), through qen-netprefs installed beside qenctl (--json)",
         [](const Client& client, const Arguments& arguments) {
             return dispatch(client, arguments, {{"show", showConfiguration}});
         }},
    };
}

} // namespace qenctl
