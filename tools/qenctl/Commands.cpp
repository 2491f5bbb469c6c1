#include "tools/qenctl/Commands.h"

#include <cstdio>

namespace qenctl {

namespace {

const std::string& only(const Arguments& arguments, std::string_view what) {
    if (arguments.size() != 1) throw UsageError("expected " + std::string(what));
    return arguments[0];
}

void none(const Arguments& arguments) {
    if (!arguments.empty()) throw UsageError("unexpected argument " + arguments[0]);
}

int language(const Client& client, const Arguments& arguments) {
    const std::string& code = only(arguments, "cs or en");
    if (code != "cs" && code != "en") throw UsageError("the language is cs or en");
    return client.run(qen::request::SetLanguage{code == "cs" ? qen::AppLanguage::cs : qen::AppLanguage::en});
}

int dhcpGuard(const Client& client, const Arguments& arguments) {
    const std::string& state = only(arguments, "on or off");
    if (state != "on" && state != "off") throw UsageError("dhcp-guard takes on or off");
    return client.run(qen::request::SetDHCPGuard{state == "on"});
}

// The general commands, then every area's, in the order of this list.
std::vector<Command> withAreaCommands(std::vector<Command> table) {
    for (auto&& area :
         {systemCommands(), scanCommands(), interfaceCommands(), configurationCommands(), wifiCommands()})
        table.insert(table.end(), area.begin(), area.end());
    return table;
}

} // namespace

const std::vector<Command>& commands() {
    static const std::vector<Command> table = withAreaCommands({
        {"send", "send [FRAME…]      frames as they are (from standard input when none), one reply line each",
         sendFrames},
        {"hello", "hello              check the connection, print the helper's version",
         [](const Client& client, const Arguments& arguments) {
             none(arguments);
             qen::HelperReply reply;
             int status = client.run(qen::request::Hello{}, reply, client.json);
             if (!client.json && status == success)
                 std::printf(
                     "helper %s, protocol %lld, DHCP guard %s\n", reply.helperVersion.value_or("?").c_str(),
                     static_cast<long long>(reply.protocolVersion), reply.dhcpGuardEnabled ? "on" : "off");
             return status;
         }},
        {"language", "language cs|en     the language of the helper's texts", language},
        {"dhcp-guard", "dhcp-guard on|off  switch the DHCP guard", dhcpGuard},
        {"wipe", "wipe --yes         delete the helper's data: journal, backups, scan output, state",
         [](const Client& client, const Arguments& arguments) {
             if (arguments.size() != 1 || arguments[0] != "--yes")
                 throw UsageError(
                     "wipe deletes the journal, backups, scan output and state: confirm with --yes");
             return client.run(qen::request::WipeData{});
         }},
        {"journal",
         "journal [--follow] the helper's events (--lang cs|en; --json: one event object per line)",
         showJournal},
    });
    return table;
}

} // namespace qenctl
