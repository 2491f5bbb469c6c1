// qenctl commands for preferred Wi-Fi networks.

#include "tools/qenctl/Commands.h"
#include "tools/qenctl/PasswordInput.h"

#include <iostream>
#include <unistd.h>

namespace qenctl {

namespace {

int remember(const Client& client, const Arguments& arguments) {
    if (arguments.size() != 3) throw UsageError("expected wifi remember IFACE SSID open|wpa2|wpa3|wpa2wpa3");
    qen::request::RememberWiFi request{arguments[0], arguments[1], arguments[2], std::nullopt};
    // The helper takes any other word as WPA2; a typo must not save a network that never connects.
    if (request.security != "open" && request.security != "wpa2" && request.security != "wpa3" &&
        request.security != "wpa2wpa3")
        throw UsageError("the security is open, wpa2, wpa3 or wpa2wpa3, not " + request.security);
    // An open network has no key; the helper would ignore one anyway.
    if (request.security != "open") {
        try {
            request.password = readPassword(STDIN_FILENO, STDERR_FILENO);
        } catch (const UsageError&) {
            throw;
        } catch (const std::exception& error) {
            std::cerr << "qenctl: cannot read the password: " << error.what() << '\n';
            return connectionFailed;
        }
    }
    return client.run(request);
}

int forget(const Client& client, const Arguments& arguments) {
    if (arguments.size() != 2) throw UsageError("expected wifi forget IFACE SSID");
    return client.run(qen::request::ForgetWiFi{arguments[0], arguments[1]});
}

int wifi(const Client& client, const Arguments& arguments) {
    if (arguments.empty()) throw UsageError("expected wifi remember or wifi forget");
    Arguments rest(arguments.begin() + 1, arguments.end());
    if (arguments[0] == "remember") return remember(client, rest);
    if (arguments[0] == "forget") return forget(client, rest);
    throw UsageError("unknown wifi action " + arguments[0]);
}

} // namespace

std::vector<Command> wifiCommands() {
    return {
        {"wifi",
         "wifi remember IFACE SSID open|wpa2|wpa3|wpa2wpa3\n"
         "                   add a preferred network; for all but open, the password is\n"
         "                   one line of standard input (typed hidden at a terminal)\n"
         "wifi forget IFACE SSID\n"
         "                   remove a preferred network and its stored password",
         wifi},
    };
}

} // namespace qenctl
