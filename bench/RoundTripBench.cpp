// Round trip of `hello` through the real helper against a bare Unix-socket echo of
// the same bytes, measured in one run; then the helper's idle wake-ups and memory.
// `pairedAgainstFloor` alternates the helper and a forked echo process, five times,
// and prints the median of each side and their ratio.

#include "HelperUnderTest.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <sys/socket.h>
#include <sys/wait.h>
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

// A request/reply server with nothing behind it: a forked process that sends back
// every byte it receives, over a socket pair. Same client, same bytes, another
// process, as the helper is; only the helper's own work is missing.
class ForkedEcho {
  public:
    ForkedEcho() {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            throw std::runtime_error("socketpair");
        client_.reset(pair[0]);
        qen::UniqueFd server(pair[1]);
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            client_.reset();
            char chunk[4096];
            for (;;) {
                ssize_t n = ::recv(server.get(), chunk, sizeof chunk, 0);
                if (n <= 0) ::_exit(0);
                if (::send(server.get(), chunk, static_cast<size_t>(n), MSG_NOSIGNAL) != n) ::_exit(1);
            }
        }
    }
    ~ForkedEcho() {
        client_.reset(); // the child reads end-of-file and leaves
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    ForkedEcho(const ForkedEcho&) = delete;
    ForkedEcho& operator=(const ForkedEcho&) = delete;

    int fd() const { return client_.get(); }

  private:
    qen::UniqueFd client_;
    pid_t pid_ = -1;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The median round trip, in microseconds, of `count` hellos on one connection, after a warm-up.
double medianRoundTrip(int fd, int count) {
    std::string reply;
    for (int i = 0; i < 200; ++i)
        exchange(fd, helloFrame, reply);
    std::vector<double> micros;
    micros.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        auto start = Clock::now();
        exchange(fd, helloFrame, reply);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return median(std::move(micros));
}

// Five pairs of runs, helper then floor, each on a fresh connection and a fresh echo
// process; the medians of the five and the median of the five ratios.
void pairedAgainstFloor(benchmark::State& state) {
    constexpr int pairs = 5;
    constexpr int perRun = 5000;
    for (auto _ : state) {
        std::vector<double> helperMicros, floorMicros, ratios;
        for (int pair = 0; pair < pairs; ++pair) {
            auto fd = qen::connectToUnixSocket(helper().paths.defaultSocket());
            double throughHelper = medianRoundTrip(fd.get(), perRun);
            ForkedEcho echo;
            double floor = medianRoundTrip(echo.fd(), perRun);
            helperMicros.push_back(throughHelper);
            floorMicros.push_back(floor);
            ratios.push_back(throughHelper / floor);
            std::printf("pair %d: hello %.1f us, bare request/reply %.1f us, ratio %.2fx\n", pair + 1,
                        throughHelper, floor, throughHelper / floor);
        }
        state.counters["hello_us"] = median(helperMicros);
        state.counters["floor_us"] = median(floorMicros);
        state.counters["ratio"] = median(ratios);
        std::printf("hello round trip %.1f us, bare request/reply floor %.1f us: %.2fx (median of %d paired "
                    "runs; goal <= 1.5x)\n",
                    median(helperMicros), median(floorMicros), median(ratios), pairs);
        std::fflush(stdout);
    }
}
BENCHMARK(pairedAgainstFloor)->Iterations(1)->Unit(benchmark::kSecond);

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
