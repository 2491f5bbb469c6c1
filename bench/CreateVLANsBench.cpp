// One createVLANs request of 64 entries through the real helper (`--apply none`)
// against a store that already holds 100 services, end to end through the socket:
// decoding, the transaction (64 VLANs and services, names, order, commit), the
// state, 64 journal events and the reply.
//
// The program moves itself into a network namespace of its own, where two veth links
// en0 and en1 stand for the adapters; the helper inherits it. Needs root.

#include "HelperUnderTest.h"
#include "platform/fs/Files.h"
#include "protocol/Json.h"
#include "protocol/Protocol.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <sched.h>

namespace {

using Clock = std::chrono::steady_clock;
using qen::Json;
using qen::bench::exchange;

constexpr int existingServices = 100;
constexpr int newVLANs = 64;

// The store as the system would keep it: 100 Ethernet services, all in the service order.
std::string storeWithServices() {
    Json order = Json::array(), links = Json::object(), services = Json::object();
    for (int i = 0; i < existingServices; ++i) {
        char id[37];
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
        order.push_back(id);
        links[id] = {{"__LINK__", std::string("/NetworkServices/") + id}};
        const std::string device = "en" + std::to_string(i + 2);
        services[id] = {{"Interface",
                         {{"DeviceName", device},
                          {"Hardware", "Ethernet"},
                          {"Type", "Ethernet"},
                          {"UserDefinedName", "Ethernet"}}},
                        {"UserDefinedName", "Ethernet " + device},
                        {"IPv4", {{"ConfigMethod", "DHCP"}}},
                        {"DNS", Json::object()}};
    }
    Json store = {
        {"CurrentSet", "/Sets/SET"},
        {"Sets",
         {{"SET",
           {{"UserDefinedName", "Automatic"},
            {"Network", {{"Global", {{"IPv4", {{"ServiceOrder", order}}}}}, {"Service", links}}}}}}},
        {"NetworkServices", services}};
    return store.dump();
}

std::string frame(const qen::HelperRequest& request) {
    return qen::encodeRequest(request) + '\0';
}

void createVLANs(benchmark::State& state) {
    const std::string store = storeWithServices();
    qen::bench::HelperUnderTest helper("qen-createvlans", [&](const qen::SystemPaths& paths) {
        qen::files::ensureDirectory(paths.preferencesStore().parent_path());
        qen::files::writeAtomically(paths.preferencesStore(), store);
    });
    auto fd = qen::connectToUnixSocket(helper.paths.defaultSocket());
    std::string reply;
    // The guard would look at every store change on the same work queue; it has no part here.
    exchange(fd.get(), frame(qen::request::SetDHCPGuard{false}), reply);

    qen::request::CreateVLANs request;
    for (int i = 0; i < newVLANs; ++i)
        request.entries.push_back({i % 2 ? "en1" : "en0", 100 + i, "", {}, false, 1400});
    const std::string createFrame = frame(request);

    std::vector<double> millis;
    for (auto _ : state) {
        qen::files::writeAtomically(helper.paths.preferencesStore(), store); // back to 100 services
        auto start = Clock::now();
        exchange(fd.get(), createFrame, reply);
        const std::chrono::duration<double> elapsed = Clock::now() - start;
        state.SetIterationTime(elapsed.count());
        millis.push_back(elapsed.count() * 1000);
        reply.pop_back(); // the frame's NUL
        const qen::HelperReply decoded = qen::decodeReply(reply);
        if (!decoded.ok || decoded.actions.size() != newVLANs) {
            state.SkipWithError(("createVLANs failed: " + decoded.message.value_or("")).c_str());
            return;
        }
    }
    std::sort(millis.begin(), millis.end());
    state.counters["p50_ms"] = millis[millis.size() / 2];
    state.counters["max_ms"] = millis.back();
}
// Each run adds 64 IDs to the helper's known services and 64 lines to its journal, so the
// number of runs is fixed rather than left to the timer.
BENCHMARK(createVLANs)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (::unshare(CLONE_NEWNET) != 0) {
        std::perror("unshare(CLONE_NEWNET), which needs root");
        return 1;
    }
    for (const char* link : {"en0", "en1"}) {
        const auto added = qen::runCapturing("/usr/sbin/ip", {"link", "add", link, "type", "veth", "peer",
                                                              "name", std::string("peer-") + link});
        if (added.status != 0) {
            std::fprintf(stderr, "ip link add %s: %s", link, added.errorOutput.c_str());
            return 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
