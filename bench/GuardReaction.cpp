#include "GuardReaction.h"

#include "platform/base/UniqueFd.h"
#include "platform/process/ChildProcess.h"
#include "testsupport/ScratchTools.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace qen::bench {

namespace {

using namespace std::chrono_literals;
using testing::readText;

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

} // namespace

GuardReaction measureGuardReaction(testing::PrivateNetworkManager& networkManager, int rounds,
                                   const std::function<std::string()>& helperLog) {
    testing::ScratchDirectory dir;
    const auto monitorLog = dir / "monitor.log";
    UniqueFd monitorOut(::open(monitorLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    UniqueFd ipTool(::open("/usr/sbin/ip", O_RDONLY | O_CLOEXEC));
    ChildProcess::Options monitorOptions;
    monitorOptions.standardOutput = monitorOut.get();
    auto monitor = ChildProcess::launch(ipTool.get(), "ip",
                                        {"-n", networkManager.namespaceName(), "-ts", "monitor", "address"},
                                        monitorOptions, [](int) {});
    // Stopped and reaped however this ends.
    struct StopMonitor {
        std::shared_ptr<ChildProcess>& child;
        ~StopMonitor() {
            child->sendSignal(SIGTERM);
            child->waitUntilFinished();
        }
    } stopMonitor{monitor};
    std::this_thread::sleep_for(200ms);

    GuardReaction reaction;
    for (int round = 0; static_cast<int>(reaction.rounds.size()) < rounds && round < 2 * rounds + 2;
         ++round) {
        const std::string adapter = "en" + std::to_string(2 + round);
        const double plugged = nowMs();
        networkManager.plugAdapter(adapter, 60 + round);
        const std::initializer_list<std::string> reapplyLine{"op=\"device-reapply\"",
                                                             "interface=\"" + adapter + "\""};
        std::optional<double> reapply, deleted;
        for (auto deadline = std::chrono::steady_clock::now() + 30s;
             std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(5ms)) {
            reapply = networkManagerTime(networkManager.log(), plugged, reapplyLine);
            deleted = deletedAt(readText(monitorLog), adapter, plugged);
            if (deleted || (reapply && nowMs() - *reapply > 200)) break;
        }
        const std::string log = networkManager.log();
        if (reapply && !deleted &&
            log.find("(" + adapter + "): state changed new lease") == std::string::npos) {
            ++reaction.skipped;
            std::printf("  guard round %d (%s): no lease before the guard acted; not counted\n", round + 1,
                        adapter.c_str());
            continue;
        }
        auto appeared = networkManagerTime(log, plugged, {"(" + adapter + "): new Veth device"});
        auto made = networkManagerTime(log, plugged, {"(" + adapter + "): created default wired connection"});
        auto update = networkManagerTime(log, plugged, {"op=\"connection-update\""});
        if (!deleted || !appeared || !made || !update || !reapply)
            throw std::runtime_error("round " + std::to_string(round + 1) + ": the address of " + adapter +
                                     " did not go (or a log line is missing)\n" + helperLog() + "\n" + log);
        reaction.rounds.push_back(
            {adapter, *made - *appeared, *update - *appeared, *reapply - *appeared, *deleted - *appeared});
        const GuardRound& measured = reaction.rounds.back();
        std::printf(
            "  guard round %d (%s): profile made %.1f ms, profile updated %.1f ms, re-applied %.1f ms, "
            "address gone %.1f ms after the adapter appeared\n",
            round + 1, adapter.c_str(), measured.created, measured.updated, measured.reapplied,
            measured.gone);
        std::fflush(stdout);
    }
    if (static_cast<int>(reaction.rounds.size()) < rounds)
        throw std::runtime_error("only " + std::to_string(reaction.rounds.size()) +
                                 " of the rounds had a lease to take away");
    return reaction;
}

} // namespace qen::bench
