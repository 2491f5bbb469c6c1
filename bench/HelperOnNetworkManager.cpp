#include "HelperOnNetworkManager.h"

#include "BuildSettings.h"
#include "testsupport/SigningSetup.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace qen::bench {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

double milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string mustRun(const std::string& program, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment) {
    auto result = runCapturing(program, arguments, std::nullopt, environment);
    if (result.status != 0) {
        std::string line = program;
        for (const auto& argument : arguments)
            line += " " + argument;
        throw std::runtime_error(line + " exited " + std::to_string(result.status) + ":\n" + result.output +
                                 result.errorOutput);
    }
    return result.output;
}

SignedClient::SignedClient() : keys_(directory_ / "keys") {
    test::runDevSigning({keys_.string(), build::teamID}, directory_.path());
    qenctl_ = test::signedCopy(test::builtQenctl, directory_ / "qenctl", keys_, "team", build::appID);
    // qenctl finds qen-netprefs beside itself; the tool is not a client of the helper.
    netprefs_ = directory_ / "qen-netprefs";
    fs::copy_file(test::builtNetprefs, netprefs_);
}

HelperOnNetworkManager::HelperOnNetworkManager(const testing::PrivateNetworkManager& networkManager,
                                               const SignedClient& client, Settings settings)
    : networkManager_(networkManager), client_(client), paths_(directory_ / "root"),
      log_(directory_ / "helper.log") {
    test::trustAnchor(paths_, client.keys());
    fs::create_directories(paths_.supportDirectory());
    // Without "initialized" the guard's first run registers every profile there is as the
    // system's own, as on a new installation; with it and the guard off, nothing is looked at.
    testing::writeText(paths_.stateFile(), settings.guard ? R"({"dhcpGuardEnabled":true})"
                                                          : R"({"initialized":true,"knownServiceIDs":[],)"
                                                            R"("dhcpGuardEnabled":false})");
    helper_.emplace(
        test::HelperLaunch{.arguments = {"--root", paths_.root.string(), "--store", "networkmanager",
                                         "--apply", settings.apply, "--log-stderr"},
                           .environment = {"DBUS_SYSTEM_BUS_ADDRESS=" + networkManager.busAddress()},
                           .netns = networkManager.namespaceName(),
                           .log = log_});
    // Thousands of profiles are read before the socket opens.
    if (!helper_->waitForSocket(paths_.defaultSocket(), 120s))
        throw std::runtime_error("the helper did not start:\n" + log());
    send(request::Hello{});
    if (!settings.guard) return;
    for (auto deadline = Clock::now() + 120s;
         testing::readText(paths_.journalFile()).find("existing services registered") == std::string::npos;
         std::this_thread::sleep_for(10ms))
        if (Clock::now() > deadline)
            throw std::runtime_error("the guard did not register the existing profiles:\n" + log());
}

HelperOnNetworkManager::~HelperOnNetworkManager() {
    helper_.reset(); // stopped and reaped before its root goes
}

std::string HelperOnNetworkManager::qenctl(const std::vector<std::string>& arguments) const {
    std::vector<std::string> all{"--root", paths_.root.string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return mustRun(client_.qenctl().string(), all, networkManager_.clientEnvironment());
}

Json HelperOnNetworkManager::send(const HelperRequest& request) const {
    std::string output;
    try {
        output = qenctl({"send", encodeRequest(request)});
    } catch (const std::runtime_error& failed) {
        throw std::runtime_error(std::string(failed.what()) + "\nthe helper's log:\n" + log());
    }
    return Json::parse(output);
}

std::string HelperOnNetworkManager::netprefs(const std::vector<std::string>& arguments) const {
    std::vector<std::string> all{"--root", paths_.root.string(), "--store", "networkmanager"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return mustRun(client_.netprefs().string(), all, networkManager_.clientEnvironment());
}

long HelperOnNetworkManager::peakMemoryKiB() const {
    // `ip netns exec` execs the helper in place, so the child's pid is the helper's; the
    // name says so, or the figure would be ip's.
    const std::string name = testing::readText("/proc/" + std::to_string(helper_->pid()) + "/comm");
    if (name != "QENHelper\n") throw std::runtime_error("the helper's process is " + name);
    return helper_->status("VmHWM");
}

std::string HelperOnNetworkManager::log() const {
    return testing::readText(log_);
}

} // namespace qen::bench
