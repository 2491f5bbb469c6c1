#include "testsupport/PrivateNetworkManager.h"

#include "platform/base/UniqueFd.h"
#include "platform/fs/Files.h"
#include "platform/process/Process.h"
#include "testsupport/ScratchTools.h"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace qen::testing {

namespace {

using namespace std::chrono_literals;

const std::string ipTool = "/usr/sbin/ip";

std::string run(const std::string& program, const std::vector<std::string>& arguments) {
    auto result = runCapturing(program, arguments);
    if (result.status != 0) {
        std::string line = program;
        for (const auto& argument : arguments)
            line += " " + argument;
        throw std::runtime_error(line + " failed: " + result.errorOutput + result.output);
    }
    return result.output;
}

// Ends a child of ours: `signal` first, SIGKILL when it has not ended within `grace`.
void end(std::shared_ptr<ChildProcess>& child, int signal, std::chrono::milliseconds grace) noexcept {
    if (!child) return;
    child->sendSignal(signal);
    for (auto deadline = std::chrono::steady_clock::now() + grace;
         !child->finished() && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(5ms);
    if (!child->finished()) child->sendSignal(SIGKILL);
    child->waitUntilFinished();
    child.reset();
}

} // namespace

PrivateNetworkManager::PrivateNetworkManager() : PrivateNetworkManager(Options{}) {}

PrivateNetworkManager::PrivateNetworkManager(Options options) : options_(std::move(options)) {
    static std::atomic<int> counter{0};
    const std::string suffix = std::to_string(::getpid()) + "-" + std::to_string(counter++);
    namespace_ = "qen-nm-" + suffix;
    peerNamespace_ = "qen-nmp-" + suffix;
    // Not below /run: the holder's /run is a tmpfs of its own.
    std::string pattern = "/tmp/qen-nm-" + suffix + "-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    directory_ = pattern;
    try {
        start();
    } catch (...) {
        stop();
        throw;
    }
}

PrivateNetworkManager::~PrivateNetworkManager() {
    stop();
}

std::string PrivateNetworkManager::busAddress() const {
    return "unix:path=" + (directory_ / "dbus" / "system_bus_socket").string();
}

std::vector<std::string> PrivateNetworkManager::clientEnvironment() const {
    return {"DBUS_SYSTEM_BUS_ADDRESS=" + busAddress(), "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C"};
}

std::shared_ptr<ChildProcess> PrivateNetworkManager::launch(const std::string& program,
                                                            const std::vector<std::string>& arguments,
                                                            const std::filesystem::path& logFile) const {
    UniqueFd executable(::open(program.c_str(), O_RDONLY | O_CLOEXEC));
    if (!executable) throw std::runtime_error("cannot open " + program);
    UniqueFd log(::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (!log) throw std::runtime_error("cannot open " + logFile.string());
    ChildProcess::Options childOptions;
    childOptions.standardOutput = log.get();
    childOptions.standardError = log.get();
    childOptions.environment = clientEnvironment();
    return ChildProcess::launch(executable.get(), program, arguments, childOptions, [](int) {});
}

void PrivateNetworkManager::start() {
    for (const char* sub : {"keyfiles", "run-nm", "dbus", "var-lib-nm"})
        std::filesystem::create_directories(directory_ / sub);

    run(ipTool, {"netns", "add", namespace_});
    namespacesMade_ = true;
    run(ipTool, {"netns", "add", peerNamespace_});
    for (const auto& adapter : options_.adapters) {
        run(ipTool, {"link", "add", adapter, "netns", namespace_, "type", "veth", "peer", "name",
                     "p-" + adapter, "netns", peerNamespace_});
        run(ipTool, {"-n", peerNamespace_, "link", "set", "p-" + adapter, "up"});
    }
    startHolder();
    startBus();

    std::string conf = "[main]\nplugins=keyfile\n";
    if (!options_.autoDefault) conf += "no-auto-default=*\n";
    conf += "dhcp=internal\nrc-manager=unmanaged\nhostname-mode=none\nauth-polkit=false\n"
            "[keyfile]\npath=" +
            keyfileDirectory().string() +
            "\n[connectivity]\nenabled=false\n"
            "[logging]\nlevel=INFO\n";
    writeText(directory_ / "NetworkManager.conf", conf);
    startNetworkManager();
}

void PrivateNetworkManager::startHolder() {
    const std::string d = directory_.string();
    const std::string script = "set -e\n"
                               "umount -l /sys\n"
                               "mount -t sysfs -o ro sysfs /sys\n"
                               "mount -t tmpfs -o mode=755 tmpfs /run\n"
                               "mkdir -p /run/NetworkManager /run/dbus /var/lib/NetworkManager\n"
                               "mount --bind " +
                               d + "/run-nm /run/NetworkManager\n" + "mount --bind " + d +
                               "/dbus /run/dbus\n" + "mount --bind " + d +
                               "/var-lib-nm /var/lib/NetworkManager\n" + ": > " + d + "/holder-ready\n" +
                               "exec sleep infinity\n";
    holder_ = launch(ipTool,
                     {"netns", "exec", namespace_, "/usr/bin/unshare", "-m", "--propagation", "private",
                      "/bin/sh", "-c", script},
                     directory_ / "holder.log");
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         !std::filesystem::exists(directory_ / "holder-ready");) {
        if (holder_->finished() || std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the namespace holder did not start: " +
                                     readText(directory_ / "holder.log"));
        std::this_thread::sleep_for(2ms);
    }
}

void PrivateNetworkManager::startBus() {
    writeText(directory_ / "dbus.conf",
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig>\n"
              "  <type>system</type>\n"
              "  <listen>unix:path=" +
                  (directory_ / "dbus" / "system_bus_socket").string() +
                  "</listen>\n"
                  "  <auth>EXTERNAL</auth>\n" +
                  (options_.busPendingCallLimit
                       ? "  <limit name=\"max_replies_per_connection\">" +
                             std::to_string(*options_.busPendingCallLimit) + "</limit>\n"
                       : std::string()) +
                  "  <policy context=\"default\">\n"
                  "    <allow user=\"*\"/>\n"
                  "    <allow own=\"*\"/>\n"
                  "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                  "    <allow eavesdrop=\"true\"/>\n"
                  "  </policy>\n"
                  "</busconfig>\n");
    bus_ =
        launch("/usr/bin/dbus-daemon", {"--nofork", "--config-file=" + (directory_ / "dbus.conf").string()},
               directory_ / "dbus.log");
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         !std::filesystem::exists(directory_ / "dbus" / "system_bus_socket");) {
        if (bus_->finished() || std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("dbus-daemon did not start: " + readText(directory_ / "dbus.log"));
        std::this_thread::sleep_for(2ms);
    }
}

void PrivateNetworkManager::startNetworkManager() {
    const std::string d = directory_.string();
    networkManager_ =
        launch("/usr/bin/nsenter",
               {"-t", std::to_string(holder_->pid()), "-m", "-n", "/usr/sbin/NetworkManager", "--debug",
                "--config=" + d + "/NetworkManager.conf", "--config-dir=", "--system-config-dir=",
                "--intern-config=", "--state-file=" + d + "/state", "--pid-file=" + d + "/nm.pid"},
               directory_ / "nm.log");
    waitUntilManaged();
}

void PrivateNetworkManager::stopNetworkManager() {
    end(networkManager_, SIGTERM, 10s);
}

void PrivateNetworkManager::killNetworkManager() {
    end(networkManager_, SIGKILL, 10s);
}

void PrivateNetworkManager::pauseNetworkManager() {
    // nsenter without a new pid namespace execs NetworkManager itself: the child is NetworkManager.
    if (!networkManager_ || !networkManager_->sendSignal(SIGSTOP))
        throw std::runtime_error("cannot stop NetworkManager");
}

void PrivateNetworkManager::resumeNetworkManager() {
    if (!networkManager_ || !networkManager_->sendSignal(SIGCONT))
        throw std::runtime_error("cannot continue NetworkManager");
}

void PrivateNetworkManager::pauseBus() {
    if (!bus_ || !bus_->sendSignal(SIGSTOP)) throw std::runtime_error("cannot stop the bus");
}

void PrivateNetworkManager::resumeBus() {
    if (!bus_ || !bus_->sendSignal(SIGCONT)) throw std::runtime_error("cannot continue the bus");
}

void PrivateNetworkManager::waitUntilManaged() {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    std::string states;
    for (;;) {
        if (networkManager_->finished()) throw std::runtime_error("NetworkManager ended at start: " + log());
        auto result = runCapturing("/usr/bin/env", {"DBUS_SYSTEM_BUS_ADDRESS=" + busAddress(),
                                                    "/usr/bin/nmcli", "-t", "-f", "DEVICE,STATE", "device"});
        states = result.output;
        bool all = result.status == 0;
        for (const auto& adapter : options_.adapters) {
            auto at = states.find(adapter + ":");
            if (at == std::string::npos || (at != 0 && states[at - 1] != '\n') ||
                states.compare(at + adapter.size() + 1, 9, "unmanaged") == 0)
                all = false;
        }
        if (all) return;
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("NetworkManager did not manage the adapters: " + states + "\n" + log());
        std::this_thread::sleep_for(20ms);
    }
}

void PrivateNetworkManager::plugAdapter(const std::string& name, std::optional<int> dhcpSubnet) {
    const std::string peer = "p-" + name;
    run(ipTool, {"-n", peerNamespace_, "link", "add", "name", name, "type", "veth", "peer", "name", peer});
    run(ipTool, {"-n", peerNamespace_, "link", "set", peer, "up"});
    if (dhcpSubnet) {
        const std::string net = "10.0." + std::to_string(*dhcpSubnet) + ".";
        run(ipTool, {"-n", peerNamespace_, "addr", "add", net + "1/24", "dev", peer});
        const auto log = directory_ / ("dnsmasq-" + name + ".log");
        dhcpServers_.push_back(
            launch(ipTool,
                   {"netns", "exec", peerNamespace_, "/usr/sbin/dnsmasq", "--keep-in-foreground",
                    "--conf-file=/dev/null", "--interface=" + peer, "--bind-interfaces", "--port=0",
                    "--dhcp-range=" + net + "10," + net + "50,255.255.255.0,10m", "--dhcp-authoritative",
                    "--no-ping", "--dhcp-leasefile=" + (directory_ / ("leases-" + name)).string(),
                    "--pid-file=" + (directory_ / ("dnsmasq-" + name + ".pid")).string(), "--user=root",
                    "--group=root", "--log-facility=-"},
                   log));
        // Serving once it says it has bound its socket.
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (readText(log).find("sockets bound") == std::string::npos) {
            if (dhcpServers_.back()->finished() || std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("dnsmasq did not start: " + readText(log));
            std::this_thread::sleep_for(5ms);
        }
    }
    run(ipTool, {"-n", peerNamespace_, "link", "set", name, "netns", namespace_});
}

std::string PrivateNetworkManager::dhcpLeases(const std::string& name) const {
    std::error_code missing;
    if (!std::filesystem::exists(directory_ / ("leases-" + name), missing)) return {};
    return readText(directory_ / ("leases-" + name));
}

void PrivateNetworkManager::stop() noexcept {
    for (auto& server : dhcpServers_)
        end(server, SIGTERM, 5s);
    end(networkManager_, SIGTERM, 10s);
    end(bus_, SIGTERM, 5s);
    end(holder_, SIGTERM, 5s);
    if (namespacesMade_) {
        runCapturing(ipTool, {"netns", "delete", namespace_});
        runCapturing(ipTool, {"netns", "delete", peerNamespace_});
        namespacesMade_ = false;
    }
    std::error_code ignored;
    if (!directory_.empty()) std::filesystem::remove_all(directory_, ignored);
}

std::string PrivateNetworkManager::nmcli(const std::vector<std::string>& arguments) const {
    std::vector<std::string> all{"DBUS_SYSTEM_BUS_ADDRESS=" + busAddress(), "/usr/bin/nmcli"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return run("/usr/bin/env", all);
}

std::string PrivateNetworkManager::ip(const std::vector<std::string>& arguments) const {
    std::vector<std::string> all{"-n", namespace_};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return run(ipTool, all);
}

std::string PrivateNetworkManager::deviceStates() const {
    return nmcli({"-t", "-f", "DEVICE,STATE", "device"});
}

std::string PrivateNetworkManager::log() const {
    return readText(directory_ / "nm.log");
}

} // namespace qen::testing
