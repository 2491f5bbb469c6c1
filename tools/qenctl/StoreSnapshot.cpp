#include "tools/qenctl/StoreSnapshot.h"

#include "platform/base/UniqueFd.h"
#include "platform/process/Process.h"
#include "platform/transport/UnixSocket.h"
#include "protocol/UUIDText.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace qenctl {

namespace {

// The NUL-separated strings of /proc/PID/<name>; empty when it cannot be read.
std::vector<std::string> procStrings(pid_t pid, const char* name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
    std::vector<std::string> strings;
    for (std::string item; std::getline(in, item, '\0');)
        strings.push_back(item);
    return strings;
}

// The process that listens on the helper's socket, as the kernel recorded it at listen().
std::optional<pid_t> helperProcess(const Client& client) {
    try {
        qen::UniqueFd fd = qen::connectToUnixSocket(client.socketPath);
        ucred credentials{};
        socklen_t size = sizeof credentials;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || credentials.pid <= 0)
            return std::nullopt;
        // Only the helper (root) or a process of our own names the store and its bus: a
        // socket another user listens on must not point this client at a bus of theirs.
        if (credentials.uid != 0 && credentials.uid != ::geteuid()) return std::nullopt;
        return credentials.pid;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The helper's --store, or its default.
std::string storeOf(pid_t pid) {
    auto arguments = procStrings(pid, "cmdline");
    for (std::size_t i = 1; i + 1 < arguments.size(); ++i)
        if (arguments[i] == "--store") return arguments[i + 1];
    return "file";
}

std::optional<std::string> helperBus(pid_t pid) {
    constexpr std::string_view key = "DBUS_SYSTEM_BUS_ADDRESS=";
    for (const auto& entry : procStrings(pid, "environ"))
        if (entry.starts_with(key)) return entry.substr(key.size());
    return std::nullopt;
}

std::filesystem::path netprefsTool() {
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (error ? std::filesystem::path("/usr/bin") : self.parent_path()) / "qen-netprefs";
}

} // namespace

qen::Json readStoreSnapshot(const Client& client, const std::optional<std::string>& named) {
    std::optional<std::string> store = named;
    std::optional<std::string> bus;
    if (const char* ours = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) bus = ours;
    if (!store || !bus) {
        if (auto pid = helperProcess(client)) {
            if (!store) store = storeOf(*pid);
            if (!bus) bus = helperBus(*pid);
        }
    }
    std::vector<std::string> netprefs{"--root", client.paths.root.string()};
    if (store) netprefs.insert(netprefs.end(), {"--store", *store});
    netprefs.push_back("show");
    const auto tool = netprefsTool();
    auto environment = qen::childEnvironment();
    if (bus) environment.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + *bus);
    qen::CapturedOutput shown;
    try {
        shown = qen::runCapturing(tool.string(), netprefs, std::nullopt, environment);
    } catch (const std::exception& error) {
        throw Failure("cannot run " + tool.string() + ": " + error.what());
    }
    auto snapshot = qen::Json::parse(shown.output, nullptr, false);
    if (shown.status != 0 || !snapshot.is_object()) {
        std::string reason = shown.errorOutput.empty() ? "no answer from qen-netprefs" : shown.errorOutput;
        while (!reason.empty() && reason.back() == '\n')
            reason.pop_back();
        throw Failure("cannot read the network configuration: " + reason);
    }
    return snapshot;
}

const qen::Json& serviceInSnapshot(const qen::Json& snapshot, const std::string& id) {
    const auto wanted = qen::canonicalUUIDText(id);
    const auto services = snapshot.find("services");
    if (wanted && services != snapshot.end() && services->is_array())
        for (const auto& service : *services)
            if (service.contains("id") && service["id"].is_string() &&
                qen::canonicalUUIDText(service["id"].get<std::string>()) == wanted)
                return service;
    throw Failure("no service " + id + " in the network configuration (qenctl config show lists them)");
}

} // namespace qenctl
