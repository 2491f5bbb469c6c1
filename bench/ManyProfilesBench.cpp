// What one change costs with many NetworkManager profiles: for each N given (default 10
// and 1000), a private NetworkManager is seeded with N inactive Ethernet profiles (as
// keyfiles, before it starts), then paired rounds time one `updateService` of a manual
// service through the helper's dispatcher (store `networkmanager`, no apply) and the same
// edit with `nmcli connection modify`. Also prints the helper's start-up time and how much
// its resident memory grew over the start.
//
//   many_profiles_bench [N…]

#include "daemon/Dispatcher.h"
#include "daemon/HelperDaemon.h"
#include "platform/netstore/nm/ProfileMapping.h"
#include "platform/process/Process.h"
#include "protocol/Bilingual.h"
#include "testsupport/NetprefsTestSupport.h"
#include "testsupport/PrivateNetworkManager.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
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

// Resident memory now, in MB (VmRSS of /proc/self/status).
double residentMB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0;
}

void seed(const testing::PrivateNetworkManager& networkManager, int count) {
    for (int i = 0; i < count; ++i) {
        char uuid[40];
        std::snprintf(uuid, sizeof uuid, "5eed0000-0000-4000-8000-%012d", i);
        const std::string name = "Seed " + std::to_string(i);
        const auto path = networkManager.keyfileDirectory() / (name + ".nmconnection");
        std::ofstream file(path);
        file << "[connection]\nid=" << name << "\nuuid=" << uuid
             << "\ntype=ethernet\nautoconnect=false\ninterface-name=en0\n\n[ethernet]\n\n[ipv4]\n"
             << "method=manual\naddress1=10.1." << i / 250 << "." << i % 250 + 1 << "/16\n\n[ipv6]\n"
             << "method=disabled\n";
        file.close();
        std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                               std::filesystem::perms::owner_write);
    }
}

int measure(int count) {
    testing::PrivateNetworkManager networkManager;
    networkManager.stopNetworkManager();
    seed(networkManager, count);
    networkManager.startNetworkManager();
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", networkManager.busAddress().c_str(), 1);
    netprefs_testing::TempRoot root;
    netprefs_testing::NetworkNamespace::Inside inside(networkManager.namespaceName());
    HelperOptions options;
    options.root = root.path().string();
    options.store = StoreKind::networkManager;
    options.apply = ApplyMode::none;
    CapturingLog log;
    const double memoryBefore = residentMB();
    auto start = Clock::now();
    HelperDaemon daemon(options, log, "");
    // The first request opens the store: part of what a start costs the first client.
    auto snapshot = daemon.reader.readConfiguration();
    const double startup = milliseconds(Clock::now() - start);
    const double memoryAfter = residentMB();

    ServiceConfig config;
    config.mode = IPv4Mode::manual;
    config.prefix = 24;
    config.address = IPv4Address::parse("10.0.50.2");
    HelperReply added = handleRequest(request::ConfigureUntagged{"en1", "Bench", config}, daemon);
    if (!added.ok) {
        std::fprintf(stderr, "helper failed: %s\n", added.message.value_or("").c_str());
        return 1;
    }
    std::string serviceID;
    for (const auto& service : daemon.reader.readConfiguration().services)
        if (service.name == "Bench") serviceID = service.id;
    if (serviceID.empty()) {
        std::fprintf(stderr, "the helper shows no service Bench\n");
        return 1;
    }

    std::vector<double> helper, nmcli;
    const std::string bus = "DBUS_SYSTEM_BUS_ADDRESS=" + networkManager.busAddress();
    for (int round = 0; round < 5; ++round) {
        const std::string ip = "10.0.50." + std::to_string(10 + round);
        config.address = IPv4Address::parse(ip);
        start = Clock::now();
        HelperReply reply = handleRequest(request::UpdateService{serviceID, config, std::nullopt}, daemon);
        helper.push_back(milliseconds(Clock::now() - start));
        if (!reply.ok) {
            std::fprintf(stderr, "helper failed: %s\n", reply.message.value_or("").c_str());
            return 1;
        }
        start = Clock::now();
        auto modified = runCapturing("/usr/bin/env", {bus, "/usr/bin/nmcli", "connection", "modify", "uuid",
                                                      nm::uuidForService(serviceID), "ipv4.addresses",
                                                      "10.0.51." + std::to_string(10 + round) + "/24"});
        // nmcli's libnm has the profiles the bus let it load: with many, it may not know ours.
        if (modified.status == 0)
            nmcli.push_back(milliseconds(Clock::now() - start));
        else
            std::fprintf(stderr, "N=%d: nmcli failed: %s", count, modified.errorOutput.c_str());
    }
    if (nmcli.empty()) nmcli.push_back(0);
    std::printf("N=%d: start-up %.0f ms, +%.1f MB resident; updateService median helper %.1f ms, "
                "nmcli %.1f ms (rounds:",
                count, startup, memoryAfter - memoryBefore, median(helper), median(nmcli));
    for (double time : helper)
        std::printf(" %.0f", time);
    std::printf(" / nmcli");
    for (double time : nmcli)
        std::printf(" %.0f", time);
    std::printf(")\n");
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    setCurrentLanguage(AppLanguage::en);
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i)
        counts.push_back(std::atoi(argv[i]));
    if (counts.empty()) counts = {10, 1000};
    for (int count : counts)
        if (int status = measure(count)) return status;
    return 0;
}
