// qenctl commands for tunnel interfaces.

#include "tools/qenctl/Commands.h"
#include "tools/qenctl/EventText.h"

#include <iostream>

namespace qenctl {

namespace {

int tunnels(const Client& client, const Arguments& arguments) {
    if (!arguments.empty()) throw UsageError("tunnels takes no arguments");
    qen::HelperReply reply;
    int status = client.run(qen::request::TunnelOwners{}, reply, client.json);
    if (client.json) return status;
    if (status == requestFailed) {
        std::cerr << replyText(reply, client.language);
        return status;
    }
    if (status != success) return status;
    if (!reply.tunnels || reply.tunnels->empty()) {
        std::cout << "(no tunnel interfaces held by a process)\n";
        return status;
    }
    for (const qen::TunnelOwner& owner : *reply.tunnels) {
        std::cout << owner.interface << "  pid " << owner.pid << "  " << owner.executable;
        if (owner.connectionName) std::cout << "  \"" << *owner.connectionName << '"';
        std::cout << '\n';
        if (!owner.arguments.empty()) {
            std::cout << "    ";
            for (const std::string& argument : owner.arguments)
                std::cout << ' ' << argument;
            std::cout << '\n';
        }
    }
    return status;
}

} // namespace

std::vector<Command> interfaceCommands() {
    return {
        {"tunnels", "tunnels            the processes behind tunnel interfaces and their VPN names", tunnels},
    };
}

} // namespace qenctl
