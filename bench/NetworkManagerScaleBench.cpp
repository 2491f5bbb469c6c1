// The helper against nmcli as the number of profiles grows: at each N (10, 100 and
// 1000 by default) a private NetworkManager starts with N inactive profiles (Ethernet,
// every 25th a VLAN) seeded as keyfiles, and each operation is done by the real helper
// through its socket (the signed qenctl, HelperOnNetworkManager.h) and by nmcli doing the
// same work, paired round by round (cleanup not timed):
//   updateService    an active manual profile's address, `--apply kernel` (the helper
//                    re-applies the device) / nmcli connection modify && nmcli device reapply
//   createVLANs 1    one VLAN, `--apply none` / nmcli connection add type vlan (not activated)
//   createVLANs 16   16 VLANs in one request / 16 nmcli connection add
//   show             qen-netprefs show / nmcli -t connection show
//   guard reaction   a new adapter with DHCP: its address gone (GuardReaction.h) / the
//                    guard's debounce plus NetworkManager's own time to make its profile
// and the helper's peak memory (VmHWM) after start-up and after the operations. Prints
// each round, then one Markdown table with the goals marked met or not met.
//
//   networkmanager_scale_bench [--sizes 10,100,1000] [--rounds 5] [--parts changes,vlans,guard]
//
// Needs root (network namespaces, NetworkManager).

#include "GuardReaction.h"
#include "HelperOnNetworkManager.h"
#include "testsupport/SeededProfiles.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <set>
#include <sstream>
#include <thread>

using namespace qen;
using bench::Clock;

namespace {

using namespace std::chrono_literals;

struct Settings {
    std::vector<int> sizes{10, 100, 1000};
    int rounds = 5;
    // Which groups run: "changes" (updateService, show), "vlans", "guard".
    std::set<std::string> parts{"changes", "vlans", "guard"};
};

constexpr const char* usage =
    "usage: networkmanager_scale_bench [--sizes N[,N…]] [--rounds R] [--parts changes,vlans,guard]\n";

int positive(const std::string& text) {
    size_t used = 0;
    int value = 0;
    try {
        value = std::stoi(text, &used);
    } catch (const std::exception&) {
    }
    if (used != text.size() || value < 1) throw std::invalid_argument("not a positive whole number: " + text);
    return value;
}

Settings parseSettings(int argc, char** argv) {
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help") {
            std::printf("%s", usage);
            std::exit(0);
        }
        if (i + 1 >= argc) throw std::invalid_argument(option + " needs a value");
        const std::string value = argv[++i];
        if (option == "--rounds") {
            settings.rounds = positive(value);
        } else if (option == "--sizes") {
            settings.sizes.clear();
            std::istringstream list(value);
            for (std::string size; std::getline(list, size, ',');)
                settings.sizes.push_back(positive(size));
        } else if (option == "--parts") {
            settings.parts.clear();
            std::istringstream list(value);
            for (std::string part; std::getline(list, part, ',');) {
                if (part != "changes" && part != "vlans" && part != "guard")
                    throw std::invalid_argument("unknown part " + part);
                settings.parts.insert(part);
            }
        } else {
            throw std::invalid_argument("unknown option " + option);
        }
    }
    return settings;
}

std::string upper(std::string text) {
    for (auto& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The seeded profiles, every one seen by a client (nmcli here), or nmcli would be timed
// doing less than the helper.
void seedProfiles(testing::PrivateNetworkManager& networkManager, int count) {
    testing::seedInactiveProfiles(networkManager, count);
    std::vector<int> missing;
    for (auto deadline = Clock::now() + 30s;; std::this_thread::sleep_for(100ms)) {
        missing = testing::seededProfilesNmcliMisses(networkManager, count);
        if (missing.empty()) return;
        if (Clock::now() > deadline)
            throw std::runtime_error("nmcli does not list " + std::to_string(missing.size()) + " of the " +
                                     std::to_string(count) + " seeded profiles (the first: Seed " +
                                     std::to_string(missing.front()) + "); the bus's log:\n" +
                                     testing::readText(networkManager.directory() / "dbus.log"));
    }
}

// Deletes every VLAN profile that is not part of the seed (not timed).
void deleteBenchVLANs(const testing::PrivateNetworkManager& networkManager) {
    std::istringstream lines(networkManager.nmcli({"-t", "-f", "UUID,TYPE,NAME", "connection", "show"}));
    std::vector<std::string> remove{"connection", "delete"};
    for (std::string line; std::getline(lines, line);)
        if (line.find(":vlan:") == 36 && line.compare(42, 5, "Seed ") != 0)
            remove.push_back(line.substr(0, 36));
    if (remove.size() > 2) networkManager.nmcli(remove);
}

// Waits (up to 5 s, not timed) for `address` on `interface`; throws when it does not come.
void requireAddress(const testing::PrivateNetworkManager& networkManager, const std::string& interface,
                    const std::string& address, const std::string& who) {
    for (auto deadline = Clock::now() + 5s;; std::this_thread::sleep_for(5ms)) {
        const std::string shown = networkManager.ip({"-4", "-o", "addr", "show", interface});
        if (shown.find(" " + address + " ") != std::string::npos) return;
        if (Clock::now() > deadline)
            throw std::runtime_error(who + " left " + interface + " without " + address + ": " + shown);
    }
}

// nmcli (libnm) asks for every profile at once; dbus-daemon's default limit of 128 calls in
// progress per client makes it miss some of 1000 profiles, a different subset each time.
testing::PrivateNetworkManager::Options busOptions(bool autoDefault) {
    return {.autoDefault = autoDefault, .busPendingCallLimit = 8192};
}

template <typename Step> double timed(Step&& step) {
    const auto start = Clock::now();
    step();
    return bench::milliseconds(Clock::now() - start);
}

ServiceConfig manual(const std::string& address, int prefix) {
    ServiceConfig config;
    config.mode = IPv4Mode::manual;
    config.address = IPv4Address::parse(address);
    config.prefix = prefix;
    return config;
}

// The paired times of one operation at one N.
struct Pair {
    std::vector<double> helper, reference;
};

struct Measured {
    std::map<std::string, Pair> operations;  // by the operation's name
    long memoryAtStart = 0, memoryAfter = 0; // KiB
};

const std::vector<std::string> operationOrder{"updateService", "createVLANs 1", "createVLANs 16", "show",
                                              "guard reaction"};

class Run {
  public:
    Run(const bench::SignedClient& client, int size, int rounds)
        : client_(client), size_(size), rounds_(rounds) {}

    Measured measure(const std::set<std::string>& parts) {
        if (parts.contains("changes")) changesAndShow();
        if (parts.contains("vlans")) vlans();
        if (parts.contains("guard")) guard();
        return measured_;
    }

  private:
    void report(const std::string& operation, int round, double helper, double reference) {
        Pair& pair = measured_.operations[operation];
        pair.helper.push_back(helper);
        pair.reference.push_back(reference);
        std::printf("  N=%d %s round %d: helper %.1f ms, nmcli %.1f ms\n", size_, operation.c_str(),
                    round + 1, helper, reference);
        std::fflush(stdout);
    }

    void memory(const bench::HelperOnNetworkManager& helper, const char* when) {
        const long peak = helper.peakMemoryKiB();
        std::printf("  N=%d helper's peak memory %s: %ld KiB\n", size_, when, peak);
        measured_.memoryAfter = std::max(measured_.memoryAfter, peak);
    }

    // `--apply kernel`: an active manual profile's address changed, and the profiles listed.
    void changesAndShow() {
        testing::PrivateNetworkManager networkManager(busOptions(false));
        seedProfiles(networkManager, size_);
        const auto environment = networkManager.clientEnvironment();
        networkManager.nmcli({"connection", "add", "type", "ethernet", "ifname", "en1", "con-name", "Bench",
                              "ipv4.method", "manual", "ipv4.addresses", "10.0.50.2/24"});
        networkManager.nmcli({"connection", "up", "Bench"});
        const std::string uuid =
            networkManager.nmcli({"-g", "connection.uuid", "connection", "show", "Bench"});
        const std::string serviceID = upper(uuid.substr(0, uuid.find('\n')));

        bench::HelperOnNetworkManager helper(networkManager, client_, {.apply = "kernel", .guard = false});
        measured_.memoryAtStart = helper.peakMemoryKiB();
        std::printf("  N=%d helper's peak memory after start-up: %ld KiB\n", size_, measured_.memoryAtStart);

        for (int round = 0; round < rounds_; ++round) {
            const std::string ours = "10.0.50." + std::to_string(10 + round);
            const double helperMs = timed([&] {
                helper.send(request::UpdateService{serviceID, manual(ours, 24), std::nullopt});
            });
            requireAddress(networkManager, "en1", ours + "/24", "the helper");
            const std::string theirs = "10.0.50." + std::to_string(100 + round);
            const double nmcliMs = timed([&] {
                bench::mustRun("/usr/bin/nmcli",
                               {"connection", "modify", "Bench", "ipv4.addresses", theirs + "/24"},
                               environment);
                bench::mustRun("/usr/bin/nmcli", {"device", "reapply", "en1"}, environment);
            });
            requireAddress(networkManager, "en1", theirs + "/24", "nmcli");
            report("updateService", round, helperMs, nmcliMs);
        }
        for (int round = 0; round < rounds_; ++round) {
            const double helperMs = timed([&] { helper.netprefs({"show"}); });
            const double nmcliMs = timed([&] {
                bench::mustRun("/usr/bin/nmcli", {"-t", "connection", "show"}, environment);
            });
            report("show", round, helperMs, nmcliMs);
        }
        memory(helper, "after updateService and show");
    }

    // `--apply none`: VLAN profiles saved, not activated.
    void vlans() {
        testing::PrivateNetworkManager networkManager(busOptions(false));
        seedProfiles(networkManager, size_);
        const auto environment = networkManager.clientEnvironment();
        bench::HelperOnNetworkManager helper(networkManager, client_, {.apply = "none", .guard = false});
        auto nmcliAdd = [&](const std::string& parent, int tag) {
            const std::string t = std::to_string(tag);
            bench::mustRun("/usr/bin/nmcli",
                           {"connection", "add", "type", "vlan", "con-name", "Bench VLAN " + t, "dev", parent,
                            "id", t, "ipv4.method", "manual", "ipv4.addresses",
                            "10.1." + std::to_string(tag % 256) + ".2/24", "connection.autoconnect", "no"},
                           environment);
        };
        auto entry = [](const std::string& parent, int tag) {
            return VLANCreateRequest{
                parent, tag, "Bench", manual("10.1." + std::to_string(tag % 256) + ".2", 24), false, 1500};
        };
        for (const int count : {1, 16}) {
            const std::string operation = "createVLANs " + std::to_string(count);
            for (int round = 0; round < rounds_; ++round) {
                request::CreateVLANs request;
                for (int i = 0; i < count; ++i)
                    request.entries.push_back(entry(i % 2 ? "en1" : "en0", 100 + i));
                const double helperMs = timed([&] {
                    const Json reply = helper.send(request);
                    if (reply["actions"].size() != static_cast<size_t>(count))
                        throw std::runtime_error("createVLANs did not create them all: " + reply.dump());
                });
                deleteBenchVLANs(networkManager);
                const double nmcliMs = timed([&] {
                    for (int i = 0; i < count; ++i)
                        nmcliAdd(i % 2 ? "en1" : "en0", 100 + i);
                });
                deleteBenchVLANs(networkManager);
                report(operation, round, helperMs, nmcliMs);
            }
        }
        memory(helper, "after createVLANs");
    }

    // The guard on, on a NetworkManager that makes profiles for new adapters.
    void guard() {
        testing::PrivateNetworkManager networkManager(busOptions(true));
        seedProfiles(networkManager, size_);
        bench::HelperOnNetworkManager helper(networkManager, client_, {.apply = "kernel", .guard = true});
        const auto reaction =
            bench::measureGuardReaction(networkManager, rounds_, [&] { return helper.log(); });
        for (const auto& round : reaction.rounds) {
            Pair& pair = measured_.operations["guard reaction"];
            pair.helper.push_back(round.gone);
            pair.reference.push_back(round.created);
        }
        if (reaction.skipped)
            std::printf("  N=%d %d guard round(s) without a lease to take away were not counted\n", size_,
                        reaction.skipped);
        memory(helper, "after the guard's rounds");
    }

    const bench::SignedClient& client_;
    const int size_;
    const int rounds_;
    Measured measured_;
};

const char* verdict(bool met) {
    return met ? "met" : "**not met**";
}

void printTable(const std::map<int, Measured>& all, int rounds) {
    std::printf("\nMedians of %d rounds (ms; memory VmHWM in MiB):\n\n", rounds);
    std::printf("| operation | N | helper | nmcli | ratio | goal |\n|---|---|---|---|---|---|\n");
    for (const auto& operation : operationOrder)
        for (const auto& [size, measured] : all) {
            const auto found = measured.operations.find(operation);
            if (found == measured.operations.end()) continue; // its part did not run
            const Pair& pair = found->second;
            const double helper = bench::median(pair.helper), reference = bench::median(pair.reference);
            if (operation == "guard reaction") {
                // The reference is what the guard cannot be faster than: its debounce after the profile.
                const double ratio = helper / (bench::guardDebounceMs + reference);
                std::printf("| %s | %d | %.1f | 0.3 s + creation %.1f | %.2f | ≤ 1.20: %s |\n",
                            operation.c_str(), size, helper, reference, ratio, verdict(ratio <= 1.2));
                continue;
            }
            const double ratio = helper / reference, goal = operation == "show" ? 1.0 : 0.5;
            std::string goalText = "(at N = 1000)";
            if (size == 1000)
                goalText = (goal == 1.0 ? "≤ 1.00: " : "≤ 0.50: ") + std::string(verdict(ratio <= goal));
            std::printf("| %s | %d | %.1f | %.1f | %.2f | %s |\n", operation.c_str(), size, helper, reference,
                        ratio, goalText.c_str());
        }
    for (const auto& [size, measured] : all)
        std::printf("| peak memory after start-up | %d | %.1f MiB | | | |\n", size,
                    measured.memoryAtStart / 1024.0);
    for (const auto& [size, measured] : all)
        std::printf("| peak memory after the operations | %d | %.1f MiB | | | |\n", size,
                    measured.memoryAfter / 1024.0);

    std::printf("\nGrowth from N = 10 to N = 1000:\n\n");
    if (!all.count(10) || !all.count(1000)) {
        std::printf("not measured (the run needs N = 10 and N = 1000)\n");
        return;
    }
    const Measured &small = all.at(10), &large = all.at(1000);
    for (const char* operation : {"updateService", "createVLANs 1"}) {
        if (!small.operations.contains(operation) || !large.operations.contains(operation)) continue;
        const double growth = bench::median(large.operations.at(operation).helper) /
                              bench::median(small.operations.at(operation).helper);
        std::printf("- the helper's %s (one profile changed): %.2f× (goal ≤ 2×: %s)\n", operation, growth,
                    verdict(growth <= 2.0));
    }
    for (const auto& [when, member] : {std::pair{"start-up", &Measured::memoryAtStart},
                                       std::pair{"the operations", &Measured::memoryAfter}}) {
        if (small.*member == 0 || large.*member == 0) continue; // not taken in the parts run
        const double growth = static_cast<double>(large.*member) / static_cast<double>(small.*member);
        std::printf("- the helper's peak memory after %s: %.2f× (goal ≤ 2×: %s)\n", when, growth,
                    verdict(growth <= 2.0));
    }
}

} // namespace

int main(int argc, char** argv) try {
    Settings settings;
    try {
        settings = parseSettings(argc, argv);
    } catch (const std::invalid_argument& wrong) {
        std::fprintf(stderr, "networkmanager_scale_bench: %s\n%s", wrong.what(), usage);
        return 2;
    }
    bench::SignedClient client;
    std::map<int, Measured> all;
    for (const int size : settings.sizes) {
        std::printf("N = %d\n", size);
        std::fflush(stdout);
        all[size] = Run(client, size, settings.rounds).measure(settings.parts);
    }
    printTable(all, settings.rounds);
    return 0;
} catch (const std::exception& failed) {
    std::fprintf(stderr, "networkmanager_scale_bench: %s\n", failed.what());
    return 1;
}
