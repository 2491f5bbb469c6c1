// Round trip of `hello` through the real helper against a bare Unix-socket echo of
// the same bytes, measured in one run; then the helper's idle wake-ups and memory.

#include "HelperUnderTest.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <sys/socket.h>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using qen::bench::exchange;

const std::string helloFrame = std::string(R"({"hello":{}})") + '\0';

qen::bench::HelperUnderTest& helper() {
    static qen::bench::HelperUnderTest instance("qen-roundtrip", [](const qen::SystemPaths&) {});
    return instance;
}

void reportPercentiles(benchmark::State& state, std::vector<double>& micros) {
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}

void helloThroughHelper(benchmark::State& state) {
    auto fd = qen::connectToUnixSocket(helper().paths.defaultSocket());
    std::string reply;
    std::vector<double> micros;
    for (auto _ : state) {
        auto start = Clock::now();
        exchange(fd.get(), helloFrame, reply);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations());
    reportPercentiles(state, micros);
}
BENCHMARK(helloThroughHelper)->UseRealTime()->MinTime(2.0);

// The same bytes echoed by a bare thread: what the transport itself costs.
void bareEcho(benchmark::State& state) {
    int pair[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
    std::thread echo([fd = pair[1]] {
        char chunk[4096];
        for (;;) {
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return;
            ::send(fd, chunk, static_cast<size_t>(n), MSG_NOSIGNAL);
        }
    });
    std::string reply;
    std::vector<double> micros;
    for (auto _ : state) {
        auto start = Clock::now();
        exchange(pair[0], helloFrame, reply);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    ::shutdown(pair[0], SHUT_RDWR);
    echo.join();
    ::close(pair[0]);
    ::close(pair[1]);
    state.SetItemsProcessed(state.iterations());
    reportPercentiles(state, micros);
}
BENCHMARK(bareEcho)->UseRealTime()->MinTime(2.0);

// No periodic wake-ups when nothing happens; memory flat after many requests.
void idleAndMemory(benchmark::State& state) {
    for (auto _ : state) {
        long rssAtStart = helper().status("VmRSS");
        auto fd = qen::connectToUnixSocket(helper().paths.defaultSocket());
        std::string reply;
        for (int i = 0; i < 10000; ++i)
            exchange(fd.get(), helloFrame, reply);
        long rssAfter = helper().status("VmRSS");
        long before = helper().status("voluntary_ctxt_switches");
        std::this_thread::sleep_for(std::chrono::seconds(10));
        long after = helper().status("voluntary_ctxt_switches");
        state.counters["idle_wakeups_10s"] = static_cast<double>(after - before);
        state.counters["rss_growth_kib"] = static_cast<double>(rssAfter - rssAtStart);
    }
}
BENCHMARK(idleAndMemory)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
