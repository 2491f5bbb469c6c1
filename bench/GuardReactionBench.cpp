// How long an address that DHCP gave a new adapter lasts with the guard on.
//
// A private NetworkManager that makes its own profiles for new adapters, a DHCP
// server answering at once on every adapter's peer, and the real QENHelper with
// NetworkManager as its store. Each round plugs in a new adapter and measures, on
// one clock (the wall clock, which NetworkManager's log and `ip -ts monitor` use):
//   created  NetworkManager's own time to make "Wired connection N" (its log);
//   gone     the adapter's address deleted (`ip -ts monitor address`).
// The goal compares `gone` with debounce + `created`; the rest is split at the
// profile's update and the device's re-apply, from NetworkManager's audit lines.

#include "platform/base/UniqueFd.h"
#include "platform/process/ChildProcess.h"
#include "testsupport/PrivateNetworkManager.h"
#include "testsupport/RealHelper.h"
#include "testsupport/SigningSetup.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <sstream>
#include <thread>

using namespace qen;
using test::readText;
using namespace std::chrono_literals;

namespace {

constexpr double debounceMs = 300;

double nowMs() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// The wall-clock time (ms) of the first NetworkManager log line after `after` that holds every one of
// `needles`.
std::optional<double> networkManagerTime(const std::string& log, double after,
                                         std::initializer_list<std::string> needles) {
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (!std::all_of(needles.begin(), needles.end(),
                         [&](const std::string& needle) { return line.find(needle) != std::string::npos; }))
            continue;
        auto open = line.find('[');
        if (open == std::string::npos) continue;
        const double at = std::strtod(line.c_str() + open + 1, nullptr) * 1e3;
        if (at >= after) return at;
    }
    return std::nullopt;
}

// `[2026-12-13T09:47:14.079341] Deleted 3: en2    inet 10.0.52.44/24 …`, local time.
std::optional<double> deletedAt(const std::string& monitor, const std::string& interface, double after) {
    std::istringstream lines(monitor);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("] Deleted ") == std::string::npos ||
            line.find(" " + interface + " ") == std::string::npos || line.find(" inet ") == std::string::npos)
            continue;
        std::tm parts{};
        const char* rest = ::strptime(line.c_str() + 1, "%Y-%m-%dT%H:%M:%S", &parts);
        if (!rest || *rest != '.') continue;
        parts.tm_isdst = -1;
        const double at = static_cast<double>(std::mktime(&parts)) * 1e3 + std::strtod(rest, nullptr) * 1e3;
        if (at >= after) return at;
    }
    return std::nullopt;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main() {
    testing::PrivateNetworkManager networkManager({.autoDefault = true});
    test::TempDir dir;
    const SystemPaths paths(dir.path() / "root");
    std::filesystem::create_directories(paths.supportDirectory());
    test::writeText(paths.stateFile(), R"({"dhcpGuardEnabled":true})");
    const auto helperLog = dir.path() / "helper.log";
    test::RealHelper helper(
        test::HelperLaunch{.arguments = {"--root", paths.root.string(), "--store", "networkmanager",
                                         "--apply", "kernel", "--log-stderr"},
                           .environment = {"DBUS_SYSTEM_BUS_ADDRESS=" + networkManager.busAddress()},
                           .netns = networkManager.namespaceName(),
                           .log = helperLog});
    if (!helper.waitForSocket(paths.defaultSocket())) {
        std::fprintf(stderr, "the helper did not start:\n%s", readText(helperLog).c_str());
        return 1;
    }
    while (readText(paths.journalFile()).find("existing services registered") == std::string::npos)
        std::this_thread::sleep_for(10ms);

    const auto monitorLog = dir.path() / "monitor.log";
    UniqueFd monitorOut(::open(monitorLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    UniqueFd ipTool(::open("/usr/sbin/ip", O_RDONLY | O_CLOEXEC));
    ChildProcess::Options monitorOptions;
    monitorOptions.standardOutput = monitorOut.get();
    auto monitor = ChildProcess::launch(ipTool.get(), "ip",
                                        {"-n", networkManager.namespaceName(), "-ts", "monitor", "address"},
                                        monitorOptions, [](int) {});
    std::this_thread::sleep_for(200ms);

    std::vector<double> created, gone, updated, reapplied;
    int skipped = 0;
    for (int round = 0; gone.size() < 5 && round < 12; ++round) {
        const std::string adapter = "en" + std::to_string(2 + round);
        const double plugged = nowMs();
        networkManager.plugAdapter(adapter, 60 + round);
        const std::initializer_list<std::string> reapplyLine{"op=\"device-reapply\"",
                                                             "interface=\"" + adapter + "\""};
        std::optional<double> reapply, deleted;
        for (auto deadline = std::chrono::steady_clock::now() + 10s;
             std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(5ms)) {
            reapply = networkManagerTime(networkManager.log(), plugged, reapplyLine);
            deleted = deletedAt(readText(monitorLog), adapter, plugged);
            if (deleted || (reapply && nowMs() - *reapply > 200)) break;
        }
        const std::string log = networkManager.log();
        if (reapply && !deleted &&
            log.find("(" + adapter + "): state changed new lease") == std::string::npos) {
            // The DHCP client had not taken the offer when the guard stopped it: there was no
            // address to take away, so the round measures nothing.
            ++skipped;
            std::printf("round %d (%s): no lease before the guard acted; not counted\n", round + 1,
                        adapter.c_str());
            continue;
        }
        auto appeared = networkManagerTime(log, plugged, {"(" + adapter + "): new Veth device"});
        auto made = networkManagerTime(log, plugged, {"(" + adapter + "): created default wired connection"});
        auto update = networkManagerTime(log, plugged, {"op=\"connection-update\""});
        if (!deleted || !appeared || !made || !update || !reapply) {
            std::fprintf(stderr, "round %d: the address of %s did not go (or a log line is missing)\n%s\n%s",
                         round + 1, adapter.c_str(), readText(helperLog).c_str(), log.c_str());
            return 1;
        }
        created.push_back(*made - *appeared);
        gone.push_back(*deleted - *appeared);
        updated.push_back(*update - *appeared);
        reapplied.push_back(*reapply - *appeared);
        std::printf("round %d (%s): profile made %.1f ms, profile updated %.1f ms, re-applied %.1f ms, "
                    "address gone %.1f ms after the adapter appeared\n",
                    round + 1, adapter.c_str(), created.back(), updated.back(), reapplied.back(),
                    gone.back());
    }
    if (gone.size() < 5) {
        std::fprintf(stderr, "only %zu of the rounds had a lease to take away\n", gone.size());
        return 1;
    }
    monitor->sendSignal(SIGTERM);
    if (skipped) std::printf("%d round(s) without a lease to take away were not counted\n", skipped);
    const double goal = 1.2 * (debounceMs + median(created));
    std::printf("median: address gone %.1f ms; debounce + NetworkManager's creation %.1f ms; ratio %.2f "
                "(goal <= 1.20, i.e. <= %.1f ms)\n",
                median(gone), debounceMs + median(created), median(gone) / (debounceMs + median(created)),
                goal);
    return 0;
}
