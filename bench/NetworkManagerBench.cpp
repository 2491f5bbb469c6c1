// The same change — a manual IPv4 service on en1, activated — made through the
// helper (its dispatcher in this process, store `networkmanager`, `--apply kernel`)
// and with `nmcli connection add … && nmcli connection up …`, on one private
// NetworkManager, paired: each round times both, and the profile is deleted (not
// timed) between them. Prints the medians of 5 rounds and their ratio.

#include "daemon/Dispatcher.h"
#include "daemon/HelperDaemon.h"
#include "platform/process/Process.h"
#include "protocol/Bilingual.h"
#include "testsupport/NetprefsTestSupport.h"
#include "testsupport/PrivateNetworkManager.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace qen;
using Clock = std::chrono::steady_clock;

namespace {

double milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main() {
    setCurrentLanguage(AppLanguage::en);
    testing::PrivateNetworkManager networkManager;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", networkManager.busAddress().c_str(), 1);
    netprefs_testing::TempRoot root;
    netprefs_testing::NetworkNamespace::Inside inside(networkManager.namespaceName());
    HelperOptions options;
    options.root = root.path().string();
    options.store = StoreKind::networkManager;
    options.apply = ApplyMode::kernel;
    CapturingLog log;
    HelperDaemon daemon(options, log, "");

    std::vector<double> helper, nmcli;
    for (int round = 0; round < 5; ++round) {
        const std::string ip = "10.0.50." + std::to_string(10 + round);
        ServiceConfig config;
        config.mode = IPv4Mode::manual;
        config.address = IPv4Address::parse(ip);
        config.prefix = 24;

        auto start = Clock::now();
        HelperReply reply = handleRequest(request::ConfigureUntagged{"en1", "Bench", config}, daemon);
        helper.push_back(milliseconds(Clock::now() - start));
        if (!reply.ok) {
            std::fprintf(stderr, "helper failed: %s\n", reply.message.value_or("").c_str());
            return 1;
        }
        networkManager.nmcli({"connection", "delete", "Bench"});

        const std::string bus = "DBUS_SYSTEM_BUS_ADDRESS=" + networkManager.busAddress();
        start = Clock::now();
        auto added = runCapturing("/usr/bin/env", {bus, "/usr/bin/nmcli", "connection", "add", "type",
                                                   "ethernet", "ifname", "en1", "con-name", "Bench",
                                                   "ipv4.method", "manual", "ipv4.addresses", ip + "/24"});
        auto up = added.status == 0
                      ? runCapturing("/usr/bin/env", {bus, "/usr/bin/nmcli", "connection", "up", "Bench"})
                      : added;
        nmcli.push_back(milliseconds(Clock::now() - start));
        if (up.status != 0) {
            std::fprintf(stderr, "nmcli failed: %s\n", (added.errorOutput + up.errorOutput).c_str());
            return 1;
        }
        networkManager.nmcli({"connection", "delete", "Bench"});
    }
    for (int round = 0; round < 5; ++round)
        std::printf("round %d: helper %.1f ms, nmcli %.1f ms\n", round + 1, helper[round], nmcli[round]);
    const double ratio = median(helper) / median(nmcli);
    std::printf("median: helper %.1f ms, nmcli %.1f ms, ratio %.2f (goal <= 0.50)\n", median(helper),
                median(nmcli), ratio);
    return 0;
}
