// qenctl commands for the hosts file, interfaces and path diagnostics.

#include "platform/base/RandomUUID.h"
#include "protocol/Json.h"
#include "system/HostsDiff.h"
#include "tools/qenctl/Commands.h"
#include "tools/qenctl/EventText.h"

#include <fstream>
#include <iostream>
#include <sstream>

namespace qenctl {

namespace {

std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void expectCount(const Arguments& arguments, size_t count, const char* what) {
    if (arguments.size() != count) throw UsageError(std::string("expected ") + what);
}

int hosts(const Client& client, const Arguments& arguments) {
    if (arguments.empty()) throw UsageError("expected show, write FILE or diff FILE");
    const std::string& action = arguments[0];
    const std::string hostsFile = client.paths.hostsFile().string();
    if (action == "show") {
        expectCount(arguments, 1, "hosts show");
        if (!std::filesystem::exists(hostsFile)) throw Failure("there is no hosts file at " + hostsFile);
        const std::string text = readWholeFile(hostsFile);
        if (client.json)
            std::cout << qen::Json{{"path", hostsFile}, {"text", text}}.dump(
                             -1, ' ', false, qen::Json::error_handler_t::replace)
                      << '\n';
        else
            std::cout << text;
        return success;
    }
    if (action != "write" && action != "diff") throw UsageError("unknown hosts action " + action);
    expectCount(arguments, 2, "hosts write|diff FILE");
    const std::string text = readWholeFile(arguments[1]);
    if (action == "write") return client.run(qen::request::WriteHosts{text});
    // What writing FILE would change, without writing it; a machine without the file has it empty.
    const std::string current = std::filesystem::exists(hostsFile) ? readWholeFile(hostsFile) : std::string();
    qen::Json rows = qen::Json::array();
    for (const auto& row : qen::hostsDiff(current, text)) {
        if (client.json)
            rows.push_back({{"label", row.label}, {"value", row.value}});
        else
            std::cout << row.label << ": " << row.value << '\n';
    }
    if (client.json) std::cout << rows.dump(-1, ' ', false, qen::Json::error_handler_t::replace) << '\n';
    return success;
}

int mac(const Client& client, const Arguments& arguments) {
    expectCount(arguments, 1, "an interface, e.g. enp3s0");
    qen::HelperReply reply;
    const std::string& name = arguments[0];
    int status = client.run(qen::request::ActiveMAC{name}, reply, client.json);
    if (status == requestFailed && !client.json) std::cerr << replyText(reply, client.language);
    if (status != success) return status;
    // The helper answers "no address" for a name the kernel does not know; this process
    // sees the helper's interfaces (run it in the helper's network namespace). With
    // --json the reply stays on standard output as it came.
    if (!reply.message && !std::filesystem::exists("/sys/class/net/" + name))
        throw Failure("there is no interface " + name + " (ip link lists them)");
    if (!client.json) std::cout << reply.message.value_or("(no active MAC address)") << '\n';
    return status;
}

int address(const Client& client, const Arguments& arguments) {
    if (arguments.size() != 3 || (arguments[0] != "add" && arguments[0] != "remove"))
        throw UsageError("expected add|remove IFACE ADDRESS[/PREFIX]");
    const std::string& bsdName = arguments[1];
    std::string text = arguments[2];
    int64_t prefix = 24;
    if (auto slash = text.find('/'); slash != std::string::npos) {
        try {
            size_t used = 0;
            prefix = std::stoll(text.substr(slash + 1), &used);
            if (used != text.size() - slash - 1) throw std::invalid_argument("prefix");
        } catch (const std::exception&) {
            throw UsageError("the prefix after / is a number");
        }
        text.erase(slash);
    }
    if (arguments[0] == "add") return client.run(qen::request::AddTempAddress{bsdName, text, prefix});
    return client.run(qen::request::RemoveTempAddress{bsdName, text});
}

int mtuProbe(const Client& client, const Arguments& arguments) {
    expectCount(arguments, 2, "VLAN TARGET, e.g. vlan5 192.0.2.1");
    qen::HelperReply reply;
    int status = client.run(qen::request::ProbeMTU{arguments[0], arguments[1]}, reply);
    if (!client.json && status == success && reply.value) std::cout << "MTU " << *reply.value << '\n';
    return status;
}

int trace(const Client& client, const Arguments& arguments) {
    qen::request::StartTraceroute request{qen::randomUUID(), "", 30, true};
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--no-resolve")
            request.resolve = false;
        else if (arguments[i] == "--max-hops" && i + 1 < arguments.size()) {
            try {
                request.maxHops = std::stoll(arguments[++i]);
            } catch (const std::exception&) {
                throw UsageError("--max-hops takes a number");
            }
        } else if (request.target.empty())
            request.target = arguments[i];
        else
            throw UsageError("unexpected argument " + arguments[i]);
    }
    if (request.target.empty()) throw UsageError("expected a target");
    qen::HelperReply reply;
    int status = client.run(request, reply, client.json);
    if (status != success) {
        if (!client.json && status == requestFailed) std::cerr << replyText(reply, client.language);
        return status;
    }
    return followJobFiles(client, request.id, client.paths.supportDirectory() / "jobs");
}

} // namespace

std::vector<Command> systemCommands() {
    return {
        {"hosts",
         "hosts show|write FILE|diff FILE   the hosts file\n"
         "                   (--json: show gives {\"path\", \"text\"}, diff a list of {\"label\", "
         "\"value\"})",
         hosts},
        {"mac", "mac IFACE          the MAC address the interface uses now", mac},
        {"address", "address add|remove IFACE ADDRESS[/PREFIX]   a temporary IPv4 address (prefix 24)",
         address},
        {"trace",
         "trace TARGET [--max-hops N] [--no-resolve]   ICMP traceroute, followed live\n"
         "                   (exit 1 when nothing could be sent; --json as job follow)",
         trace},
        {"mtu-probe", "mtu-probe VLAN TARGET   the largest MTU that reaches TARGET", mtuProbe},
    };
}

} // namespace qenctl
