// The in-memory model with many services: a store file in a fresh root holding N tagged
// VLANs with a service each (N = 100 and 1000), read and changed the way requests and the
// DHCP guard do it, nothing applied. Run it before and after a change of the model and
// compare the CPU times of the same row.
//
//   build/bin/model_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true

#include "netconfig/ConfigurationReader.h"
#include "netconfig/SystemConfigWriter.h"
#include "testsupport/NetprefsTestSupport.h"

#include <benchmark/benchmark.h>
#include <map>
#include <memory>

using namespace qen;
using namespace qen::netprefs_testing;

namespace {

// One store of `count` VLANs on en2, built once per size and kept for every benchmark.
struct Store {
    explicit Store(int count) {
        std::vector<VLANCreateRequest> batch;
        for (int tag = 2; tag < count + 2; ++tag) {
            VLANCreateRequest request;
            request.parentBSD = "en2";
            request.tag = tag;
            request.description = "Office " + std::to_string(tag);
            request.config.mode = IPv4Mode::manual;
            request.config.address = IPv4Address::parse("10." + std::to_string(tag / 250) + "." +
                                                        std::to_string(tag % 250) + ".5");
            request.config.prefix = 24;
            batch.push_back(request);
            if (batch.size() == 50 || tag == count + 1) {
                writer.createVLANs(batch);
                batch.clear();
            }
        }
        auto snapshot = reader.tryReadConfiguration();
        if (snapshot.services.size() != static_cast<std::size_t>(count))
            throw std::runtime_error("the store does not hold the services it should");
        lastID = snapshot.services.back().id;
    }

    TempRoot root;
    NetworkPreferencesFactory factory =
        makeFactory(root, {ethernet("en2", "3c:22:fb:00:00:02"), ethernet("en3", "3c:22:fb:00:00:03")},
                    std::make_shared<RecordingApplier>());
    ConfigurationReader reader{factory};
    SystemConfigWriter writer{factory};
    std::string lastID;
};

Store& storeOf(int count) {
    static std::map<int, std::unique_ptr<Store>> stores;
    auto& store = stores[count];
    if (!store) store = std::make_unique<Store>(count);
    return *store;
}

// What the guard's check and every configuration request's reply start from.
void readConfiguration(benchmark::State& state) {
    Store& store = storeOf(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(store.reader.tryReadConfiguration());
}

// One service's settings changed: a whole transaction (lock, read, body, checks, commit).
void updateService(benchmark::State& state) {
    Store& store = storeOf(static_cast<int>(state.range(0)));
    ServiceConfig config;
    config.mode = IPv4Mode::manual;
    config.prefix = 24;
    int round = 0;
    for (auto _ : state) {
        config.address = IPv4Address::parse("10.250.0." + std::to_string(2 + round++ % 200));
        store.writer.updateService(store.lastID, config, std::nullopt);
    }
}

BENCHMARK(readConfiguration)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(updateService)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
