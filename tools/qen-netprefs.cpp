// qen-netprefs: the administrator's view of the network configuration store, as
// the system's own tools give it.
//
//   qen-netprefs [--root DIR] [--store file|networkmanager] show
//   qen-netprefs [--root DIR] [--store …] [--apply kernel|none] add-service --interface NAME [--name TEXT]
//   [--ipv4 dhcp|off]
//   qen-netprefs [--root DIR] [--store …] [--apply kernel|none] remove-service ID
//
// show prints the configuration snapshot as JSON. add-service adds a service for
// an interface to the current set the way the system does when an adapter is
// connected (IPv4 by DHCP unless told otherwise) and prints its service ID.
// remove-service removes a service from the store and from every set.
// With --store networkmanager the store is NetworkManager's profiles (on the bus
// DBUS_SYSTEM_BUS_ADDRESS names, else the system bus), and a new service is named
// as NetworkManager names the profile of a new adapter: "Wired connection N".
//
// Exit status: 0 done; 1 the store could not be read, changed or applied (the
// reason goes to standard error); 2 usage error.

#include "netconfig/ConfigurationReader.h"
#include "platform/netstore/KernelInterfaces.h"
#include "platform/netstore/NetworkPreferencesFactory.h"
#include "platform/netstore/NetworkPreferencesKeys.h"
#include "platform/netstore/StoreTransaction.h"

#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace qen;

constexpr int exitFailed = 1;
constexpr int exitUsage = 2;
constexpr const char* clientName = "qen-netprefs";

constexpr const char* usageText =
    "usage: qen-netprefs [--root DIR] [--store file|networkmanager] show\n"
    "       qen-netprefs [--root DIR] [--store file|networkmanager] [--apply kernel|none] add-service "
    "--interface NAME [--name TEXT] [--ipv4 dhcp|off]\n"
    "       qen-netprefs [--root DIR] [--store file|networkmanager] [--apply kernel|none] remove-service "
    "ID\n";

struct UsageError {
    std::string message;
};

struct Failure {
    std::string message;
};

struct Arguments {
    std::map<std::string, std::string> options;
    std::vector<std::string> operands; // the command first

    std::optional<std::string> option(const std::string& name) const {
        auto found = options.find(name);
        if (found == options.end()) return std::nullopt;
        return found->second;
    }
};

// Every option takes one value and may come once, anywhere; "--" ends the options.
Arguments parse(int argc, char** argv) {
    static const std::set<std::string> known{"--root",      "--store", "--apply",
                                             "--interface", "--name",  "--ipv4"};
    Arguments arguments;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (!optionsEnded && word == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && word.starts_with("--")) {
            if (!known.contains(word)) throw UsageError{"unknown option " + word};
            if (i + 1 >= argc) throw UsageError{"option " + word + " needs a value"};
            if (!arguments.options.emplace(word, argv[++i]).second)
                throw UsageError{"option " + word + " given twice"};
        } else {
            arguments.operands.push_back(std::move(word));
        }
    }
    if (arguments.operands.empty()) throw UsageError{"no command given"};
    return arguments;
}

void allowOnly(const Arguments& arguments, const std::set<std::string>& allowed, std::size_t operandCount) {
    for (const auto& [name, value] : arguments.options)
        if (!allowed.contains(name))
            throw UsageError{"option " + name + " does not apply to " + arguments.operands[0]};
    if (arguments.operands.size() != operandCount + 1)
        throw UsageError{"wrong number of operands for " + arguments.operands[0]};
}

// One transaction of the store's frame; its failures in this tool's words.
void transaction(const NetworkPreferencesFactory& factory,
                 const std::function<void(NetworkPreferences&)>& body) {
    try {
        runTransaction(factory, clientName, body);
    } catch (const TransactionFailure& failed) {
        const std::string text = failed.error().what();
        switch (failed.step()) {
        case TransactionStep::open:
            throw Failure{"cannot open the network configuration: " + text};
        case TransactionStep::lock:
            throw Failure{"cannot lock the network configuration: " + text};
        case TransactionStep::commit:
            throw Failure{"saving the configuration failed: " + text};
        case TransactionStep::apply:
            throw Failure{"the configuration was saved, but applying it failed: " + text};
        }
        throw;
    }
}

// Runs `step`, calls of the model, and returns what it returns; its error becomes a
// Failure: `what` + ": " + the store's text.
template <class Step> auto storeStep(const std::string& what, const Step& step) -> decltype(step()) {
    try {
        return step();
    } catch (const PreferencesError& error) {
        throw Failure{what + ": " + error.what()};
    }
}

int show(const NetworkPreferencesFactory& factory) {
    auto snapshot = storeStep("cannot read the network configuration",
                              [&] { return ConfigurationReader(factory).tryReadConfiguration(); });
    std::cout << Json(snapshot).dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
    return 0;
}

std::optional<NetworkInterface> interfaceNamed(NetworkPreferences& preferences, const std::string& name) {
    for (const auto& interface : preferences.copyAllInterfaces())
        if (interface.bsdName() == name) return interface;
    // A VLAN of the store that the kernel does not show (yet).
    for (const auto& vlan : preferences.copyAllVLANs())
        if (vlan.bsdName() == name) return vlan.asInterface();
    return std::nullopt;
}

// The name the store's own tools would give a new service on the interface.
std::string defaultServiceName(const NetworkPreferencesFactory& factory, NetworkPreferences& preferences,
                               const NetworkInterface& interface) {
    std::set<std::string> taken;
    for (const auto& service : preferences.copyAllServices())
        if (auto name = service.name()) taken.insert(*name);
    return factory.store().defaultServiceName(
        taken, interface.localizedDisplayName().value_or(*interface.bsdName()));
}

int addService(const NetworkPreferencesFactory& factory, const Arguments& arguments) {
    auto bsdName = arguments.option("--interface");
    if (!bsdName) throw UsageError{"add-service needs --interface NAME"};
    std::string ipv4 = arguments.option("--ipv4").value_or("dhcp");
    if (ipv4 != "dhcp" && ipv4 != "off") throw UsageError{"--ipv4 takes dhcp or off"};

    std::string serviceID;
    transaction(factory, [&](NetworkPreferences& preferences) {
        auto interface = interfaceNamed(preferences, *bsdName);
        if (!interface) throw Failure{"no interface " + *bsdName};
        // A store without a current set opens with the one a fresh system starts with.
        auto set = preferences.copyCurrentSet();
        if (!set)
            throw Failure{"no current network set: " +
                          preferencesStatusText(static_cast<int>(PreferencesStatus::noKey))};
        const NetworkService service = storeStep("cannot create a service for " + *bsdName,
                                                 [&] { return preferences.createService(*interface); });
        storeStep("cannot add the service for " + *bsdName, [&] {
            service.setName(
                arguments.option("--name").value_or(defaultServiceName(factory, preferences, *interface)));
            service.establishDefaultConfiguration();
            set->addService(service);
        });
        if (ipv4 == "off") service.copyProtocol(prefs::protocolTypeIPv4)->setConfiguration(std::nullopt);
        serviceID = service.serviceID();
    });
    std::cout << serviceID << '\n';
    return 0;
}

int removeService(const NetworkPreferencesFactory& factory, const std::string& serviceID) {
    transaction(factory, [&](NetworkPreferences& preferences) {
        auto service = preferences.copyService(serviceID);
        if (!service) throw Failure{"no service " + serviceID};
        storeStep("cannot remove service " + serviceID, [&] { service->remove(); });
    });
    return 0;
}

int run(int argc, char** argv) {
    Arguments arguments = parse(argc, argv);
    const std::string& command = arguments.operands[0];
    const std::string apply = arguments.option("--apply").value_or("kernel");
    if (apply != "kernel" && apply != "none") throw UsageError{"--apply takes kernel or none"};
    const auto kind = storeKindNamed(arguments.option("--store").value_or("file"));
    if (!kind) throw UsageError{"--store takes file or networkmanager"};
    SystemPaths paths(arguments.option("--root").value_or("/"));
    auto kernel = std::make_shared<NetlinkKernelInterfaces>();
    StoreOptions options;
    options.apply = apply == "kernel";
    options.kernel = kernel;
    options.report = [](const std::string& line) { std::cerr << "qen-netprefs: " << line << '\n'; };
    auto store = openStore(*kind, paths, std::move(options));
    if (command != "show") try {
            const StoreRecovery recovery = store->recover();
            if (recovery.undone)
                std::cerr << "qen-netprefs: an unfinished " << store->name() << " transaction was undone\n";
            for (const auto& name : recovery.leftAlone)
                std::cerr << "qen-netprefs: " << name
                          << " was changed by another program meanwhile and is left as it is\n";
        } catch (const PreferencesError& error) {
            throw Failure{"cannot undo an unfinished " + store->name() + " transaction: " + error.what()};
        }
    NetworkPreferencesFactory factory(paths, kernel, store);
    if (command == "show") {
        allowOnly(arguments, {"--root", "--store"}, 0);
        return show(factory);
    }
    if (command == "add-service") {
        allowOnly(arguments, {"--root", "--store", "--apply", "--interface", "--name", "--ipv4"}, 0);
        return addService(factory, arguments);
    }
    if (command == "remove-service") {
        allowOnly(arguments, {"--root", "--store", "--apply"}, 1);
        return removeService(factory, arguments.operands[1]);
    }
    throw UsageError{"unknown command " + command};
}

} // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const UsageError& error) {
        std::cerr << "qen-netprefs: " << error.message << '\n' << usageText;
        return exitUsage;
    } catch (const Failure& error) {
        std::cerr << "qen-netprefs: " << error.message << '\n';
        return exitFailed;
    } catch (const std::exception& error) {
        std::cerr << "qen-netprefs: " << error.what() << '\n';
        return exitFailed;
    }
}
