// The configuration requests in a form for people: VLANs, services, untagged
// addresses and MTUs, and the configuration as the helper sees it.
//
// A configuration is given with options: --dhcp (the default), --off, or
// --ip ADDRESS/PREFIX [--router ADDRESS]; then --dns ADDRESS and --search DOMAIN,
// each as often as needed.

#include "platform/process/Process.h"
#include "protocol/Json.h"
#include "protocol/ServiceDescription.h"
#include "tools/qenctl/Commands.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace qenctl {

namespace {

int64_t number(const std::string& text, std::string_view what) {
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        throw UsageError(std::string(what) + " must be a number: " + text);
    return value;
}

qen::IPv4Address address(const std::string& text) {
    auto parsed = qen::IPv4Address::parse(text);
    if (!parsed) throw UsageError("not an IPv4 address: " + text);
    return *parsed;
}

// Reads the arguments one at a time; options that take a value take the next one.
class Reader {
  public:
    explicit Reader(const Arguments& arguments) : arguments_(arguments) {}
    bool done() const { return next_ >= arguments_.size(); }
    const std::string& peek() const { return arguments_[next_]; }
    const std::string& take(std::string_view what) {
        if (done()) throw UsageError("expected " + std::string(what));
        return arguments_[next_++];
    }

  private:
    const Arguments& arguments_;
    std::size_t next_ = 0;
};

// Takes one configuration option from `reader` into `config`; false when the next
// argument is not one.
bool takeConfigOption(Reader& reader, qen::ServiceConfig& config) {
    const std::string option = reader.peek();
    if (option == "--dhcp" || option == "--off") {
        reader.take(option);
        config.mode = option == "--dhcp" ? qen::IPv4Mode::dhcp : qen::IPv4Mode::off;
    } else if (option == "--ip") {
        reader.take(option);
        const std::string& value = reader.take("ADDRESS/PREFIX after --ip");
        auto slash = value.find('/');
        if (slash == std::string::npos) throw UsageError("--ip takes ADDRESS/PREFIX");
        config.mode = qen::IPv4Mode::manual;
        config.address = address(value.substr(0, slash));
        config.prefix = number(value.substr(slash + 1), "the prefix");
    } else if (option == "--router") {
        reader.take(option);
        config.router = address(reader.take("an address after --router"));
    } else if (option == "--dns") {
        reader.take(option);
        config.dnsServers.push_back(address(reader.take("an address after --dns")));
    } else if (option == "--search") {
        reader.take(option);
        config.searchDomains.push_back(reader.take("a domain after --search"));
    } else {
        return false;
    }
    return true;
}

qen::ServiceConfig configOnly(Reader& reader) {
    qen::ServiceConfig config;
    while (!reader.done())
        if (!takeConfigOption(reader, config)) throw UsageError("unknown option " + reader.peek());
    return config;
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
        while (!reader.done() && reader.peek() != "+") {
            if (takeConfigOption(reader, entry.config)) continue;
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

// SERVICE-ID [--primary | --last] [configuration]
int updateService(const Client& client, const Arguments& arguments) {
    Reader reader(arguments);
    qen::request::UpdateService request;
    request.serviceID = reader.take("SERVICE-ID");
    while (!reader.done()) {
        if (takeConfigOption(reader, request.config)) continue;
        const std::string option = reader.take("an option");
        if (option == "--primary" || option == "--last")
            request.primary = option == "--primary";
        else
            throw UsageError("unknown option " + option);
    }
    return client.run(request);
}

int deleteServices(const Client& client, const Arguments& arguments) {
    if (arguments.empty()) throw UsageError("expected service IDs");
    return client.run(qen::request::DeleteServices{arguments});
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

// The store is read by the administrator's tool installed beside qenctl, so the client
// itself carries none of the store's code.
std::filesystem::path netprefsTool() {
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (error ? std::filesystem::path("/usr/bin") : self.parent_path()) / "qen-netprefs";
}

std::string text(const qen::Json& value, std::string_view key) {
    const auto found = value.find(key);
    return found != value.end() && found->is_string() ? found->get<std::string>() : "—";
}

int showConfiguration(const Client& client, const Arguments& arguments) {
    std::vector<std::string> netprefs{"--root", client.paths.root.string()};
    if (arguments.size() == 2 && arguments[0] == "--store") {
        netprefs.insert(netprefs.end(), arguments.begin(), arguments.end());
    } else if (!arguments.empty()) {
        throw UsageError("unexpected argument " + arguments[0]);
    }
    netprefs.push_back("show");
    const auto tool = netprefsTool();
    auto environment = qen::childEnvironment();
    // The NetworkManager store is reached over the system bus; a private one is named here.
    if (const char* bus = std::getenv("DBUS_SYSTEM_BUS_ADDRESS"))
        environment.push_back(std::string("DBUS_SYSTEM_BUS_ADDRESS=") + bus);
    qen::CapturedOutput shown;
    try {
        shown = qen::runCapturing(tool.string(), netprefs, std::nullopt, environment);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "qenctl: cannot run %s: %s\n", tool.c_str(), error.what());
        return requestFailed;
    }
    const auto snapshot = qen::Json::parse(shown.output, nullptr, false);
    if (shown.status != 0 || !snapshot.is_object()) {
        std::fprintf(stderr, "qenctl: cannot read the network configuration: %s",
                     shown.errorOutput.empty() ? "no answer from qen-netprefs\n" : shown.errorOutput.c_str());
        return requestFailed;
    }
    if (client.json) {
        std::cout << shown.output;
        return success;
    }
    std::cout << "Services:\n";
    for (const auto& service : snapshot.value("services", qen::Json::array())) {
        std::string summary = "—";
        try {
            summary = qen::summary(service.at("config").get<qen::ServiceConfig>());
        } catch (const std::exception&) {
        }
        std::cout << "  " << text(service, "name") << "  [" << text(service, "bsdName") << ", "
                  << text(service, "interfaceType") << "]  " << summary
                  << (service.value("enabled", true) ? "" : "  (off)") << "\n    " << text(service, "id")
                  << '\n';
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
         "service update ID [--primary|--last] [CONFIG]\n"
         "                   a service's IPv4 and DNS, and its place in the order\n"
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
         "                   the network configuration as the helper reads it, through qen-netprefs\n"
         "                   installed beside qenctl (--json)",
         [](const Client& client, const Arguments& arguments) {
             return dispatch(client, arguments, {{"show", showConfiguration}});
         }},
    };
}

} // namespace qenctl
