#pragma once
// The qenctl commands, each a function from its arguments to an exit status.

#include "tools/qenctl/Client.h"

#include <filesystem>
#include <functional>
#include <string_view>

namespace qenctl {

struct Command {
    std::string_view name;
    std::string_view usage;
    std::function<int(const Client&, const Arguments&)> run;
};

// Every command, in the order the usage lists them.
const std::vector<Command>& commands();

int sendFrames(const Client& client, const Arguments& frames);
int showJournal(const Client& client, const Arguments& arguments);

// `scan …` and `job …` (tools/qenctl/ScanCommands.cpp).
std::vector<Command> scanCommands();
// `vlan …`, `service …`, `untagged`, `config show` (tools/qenctl/ConfigurationCommands.cpp).
std::vector<Command> configurationCommands();
// Prints a job's output file (<id>.txt in `jobs`) as it grows until <id>.done appears,
// then its result code; success when that is 0.
int followJobFiles(const Client& client, const std::string& id, const std::filesystem::path& jobs);

// hosts, mac, address, trace, mtu-probe (tools/qenctl/SystemCommands.cpp).
std::vector<Command> systemCommands();

// tunnels (tools/qenctl/InterfaceCommands.cpp).
std::vector<Command> interfaceCommands();

// wifi remember|forget (tools/qenctl/WiFiCommands.cpp).
std::vector<Command> wifiCommands();

} // namespace qenctl
