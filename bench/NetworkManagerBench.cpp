// One activated change — a manual IPv4 service on en1 — made through the real helper
// (`--store networkmanager --apply kernel`, the guard off) with the signed qenctl
// (`qenctl untagged en1 Bench --ip A/24`, through the helper's socket), and with
// `nmcli connection add … && nmcli connection up …`, on one private NetworkManager.
// Paired: each round times both; the profile is deleted between them, not timed.
// Prints each round, the medians of 5 and their ratio beside the goal (≤ 0.5).

#include "HelperOnNetworkManager.h"

#include <cstdio>
#include <exception>

using namespace qen;

int main() try {
    testing::PrivateNetworkManager networkManager;
    bench::SignedClient client;
    bench::HelperOnNetworkManager helper(networkManager, client, {.apply = "kernel", .guard = false});
    const auto environment = networkManager.clientEnvironment();
    // The helper must have put the address on en1, as nmcli's `up` does, or the round is no pair.
    auto requireAddress = [&](const std::string& ip, const char* who) {
        const std::string shown = networkManager.ip({"-4", "-o", "addr", "show", "en1"});
        if (shown.find(" " + ip + "/24") == std::string::npos)
            throw std::runtime_error(std::string(who) + " left en1 without " + ip + ": " + shown);
    };

    constexpr int rounds = 5;
    std::vector<double> helperMs, nmcliMs;
    for (int round = 0; round < rounds; ++round) {
        const std::string ip = "10.0.50." + std::to_string(10 + round);
        auto start = bench::Clock::now();
        helper.qenctl({"untagged", "en1", "Bench", "--ip", ip + "/24"});
        helperMs.push_back(bench::milliseconds(bench::Clock::now() - start));
        requireAddress(ip, "the helper");
        networkManager.nmcli({"connection", "delete", "Bench"});

        start = bench::Clock::now();
        bench::mustRun("/usr/bin/nmcli",
                       {"connection", "add", "type", "ethernet", "ifname", "en1", "con-name", "Bench",
                        "ipv4.method", "manual", "ipv4.addresses", ip + "/24"},
                       environment);
        bench::mustRun("/usr/bin/nmcli", {"connection", "up", "Bench"}, environment);
        nmcliMs.push_back(bench::milliseconds(bench::Clock::now() - start));
        requireAddress(ip, "nmcli");
        networkManager.nmcli({"connection", "delete", "Bench"});
        std::printf("round %d: helper (qenctl) %.1f ms, nmcli add && up %.1f ms\n", round + 1,
                    helperMs.back(), nmcliMs.back());
        std::fflush(stdout);
    }
    const double ratio = bench::median(helperMs) / bench::median(nmcliMs);
    std::printf("median of %d: helper %.1f ms, nmcli %.1f ms, ratio %.3f (goal <= 0.50: %s)\n", rounds,
                bench::median(helperMs), bench::median(nmcliMs), ratio, ratio <= 0.5 ? "met" : "not met");
    return 0;
} catch (const std::exception& failed) {
    std::fprintf(stderr, "networkmanager_bench: %s\n", failed.what());
    return 1;
}
