// Journal costs: an append in steady state (file below the limit, and amortised with the
// trims that keep it there), and the trim against the read-split-join baseline, on files
// and on the text alone. Prints how many times faster the trim is than the baseline.
//
//   journal_bench [--benchmark_filter=…]    (build with CMAKE_BUILD_TYPE=Release)

#include "journal/Journal.h"
#include "journal/tests/BaselineTrim.h"
#include "platform/fs/Files.h"
#include "protocol/EventCoding.h"
#include "protocol/Json.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace qen {
namespace {

namespace fs = std::filesystem;

class NullLog final : public Log {
  public:
    void write(LogLevel, std::string_view) override {}
};

class BenchRoot {
  public:
    BenchRoot() {
        std::string pattern = (fs::temp_directory_path() / "qen-journal-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        path_ = pattern;
    }
    ~BenchRoot() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// An event whose journal line is `lineBytes` long (when that is above the smallest such
// event, about 190 bytes), with details and both languages, as the helper's own events are.
HelperEvent eventOfSize(std::size_t lineBytes, int number) {
    HelperEvent event;
    event.date = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    event.message = "VLAN " + std::to_string(number) + " vytvořen";
    event.messageEN = "VLAN " + std::to_string(number) + " created";
    event.details = Details{{"Rozhraní", "vlan10"}, {"Poznámka", ""}};
    event.detailsEN = Details{{"Interface", "vlan10"}};
    const std::size_t line = compactJSON(Json(event)).size() + 1;
    if (lineBytes > line) event.details->back().value.assign(lineBytes - line, 'x');
    return event;
}

// A journal of lines of about `lineBytes`, just past the limit: what a trim meets.
std::string overfullJournal(std::size_t lineBytes) {
    std::string text;
    for (int i = 0; text.size() <= Journal::sizeLimit; ++i)
        text += compactJSON(Json(eventOfSize(lineBytes, i))) + "\n";
    return text;
}

void appendBelowLimit(benchmark::State& state) {
    const auto lineBytes = static_cast<std::size_t>(state.range(0));
    BenchRoot root;
    SystemPaths paths(root.path());
    NullLog log;
    Journal journal(paths, log);
    const auto event = eventOfSize(lineBytes, 1);
    std::string prefill = overfullJournal(lineBytes);
    prefill.resize(prefill.rfind('\n', Journal::sizeLimit / 2) + 1);
    journal.ensureSupportDirectory();
    files::writeAtomically(paths.journalFile(), prefill);
    std::size_t size = prefill.size();
    const std::size_t line = compactJSON(Json(event)).size() + 1;
    for (auto _ : state) {
        if (size + line > Journal::sizeLimit) {
            state.PauseTiming();
            files::writeAtomically(paths.journalFile(), prefill);
            size = prefill.size();
            state.ResumeTiming();
        }
        journal.append(event, false);
        size += line;
    }
    state.counters["lineBytes"] = static_cast<double>(line);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line));
}
BENCHMARK(appendBelowLimit)->Arg(250)->Arg(600)->Unit(benchmark::kMicrosecond);

// The file hovers around the limit, so every few hundred appends one of them trims.
void appendAmortised(benchmark::State& state) {
    const auto lineBytes = static_cast<std::size_t>(state.range(0));
    BenchRoot root;
    SystemPaths paths(root.path());
    NullLog log;
    Journal journal(paths, log);
    journal.ensureSupportDirectory();
    files::writeAtomically(paths.journalFile(), journalTail(overfullJournal(lineBytes), Journal::keptLines));
    const auto event = eventOfSize(lineBytes, 1);
    for (auto _ : state)
        journal.append(event, false);
}
BENCHMARK(appendAmortised)->Arg(250)->Arg(600)->Unit(benchmark::kMicrosecond);

template <typename Trim> void trimFile(benchmark::State& state, Trim trim) {
    const std::string text = overfullJournal(static_cast<std::size_t>(state.range(0)));
    BenchRoot root;
    SystemPaths paths(root.path());
    files::ensureDirectory(paths.supportDirectory());
    for (auto _ : state) {
        state.PauseTiming();
        // A plain rewrite of the input: an fsync here would only add noise to the next measurement.
        std::filesystem::remove(paths.journalFile());
        files::appendToFile(paths.journalFile(), text);
        state.ResumeTiming();
        trim(paths);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void trimFileFast(benchmark::State& state) {
    NullLog log;
    trimFile(state, [&](const SystemPaths& paths) { Journal(paths, log).trim(); });
}
void trimFileBaseline(benchmark::State& state) {
    trimFile(state, [](const SystemPaths& paths) {
        baseline::trimFile(paths.journalFile(), Journal::sizeLimit, Journal::keptLines);
    });
}
BENCHMARK(trimFileFast)->Arg(250)->Arg(600)->Unit(benchmark::kMicrosecond);
BENCHMARK(trimFileBaseline)->Arg(250)->Arg(600)->Unit(benchmark::kMicrosecond);

// The same cut without the file system: what the trim itself costs over reading and writing.
void trimTextFast(benchmark::State& state) {
    const std::string text = overfullJournal(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(journalTail(text, Journal::keptLines));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
void trimTextBaseline(benchmark::State& state) {
    const std::string text = overfullJournal(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(baseline::trimmedText(text, Journal::keptLines));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(trimTextFast)->Arg(250)->Arg(600)->Unit(benchmark::kMicrosecond);
BENCHMARK(trimTextBaseline)->Arg(250)->Arg(600)->Unit(benchmark::kMicrosecond);

// What every trim, fast or not, pays to the file system: reading the file, and replacing
// it durably (write aside, fsync, rename).
void readJournal(benchmark::State& state) {
    BenchRoot root;
    const auto path = root.path() / "events.jsonl";
    files::writeAtomically(path, overfullJournal(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(files::readFile(path));
}
void replaceJournal(benchmark::State& state) {
    BenchRoot root;
    const auto path = root.path() / "events.jsonl";
    const std::string text =
        journalTail(overfullJournal(static_cast<std::size_t>(state.range(0))), Journal::keptLines);
    for (auto _ : state)
        files::writeAtomically(path, text);
}
BENCHMARK(readJournal)->Arg(250)->Arg(600)->Unit(benchmark::kMicrosecond);
BENCHMARK(replaceJournal)->Arg(250)->Arg(600)->Unit(benchmark::kMicrosecond);

// Keeps the console output and remembers each benchmark's time per iteration (the median
// when it is repeated), for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    struct Times {
        double real = 0;
        double cpu = 0;
    };
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.error_occurred) continue;
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (single || median)
                times[run.run_name.str()] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
        }
    }
    std::map<std::string, Times> times;
};

void printRatios(const std::map<std::string, RatioReporter::Times>& times) {
    for (const char* kind : {"trimFile", "trimText"})
        for (const char* size : {"250", "600"}) {
            const auto fast = times.find(std::string(kind) + "Fast/" + size);
            const auto slow = times.find(std::string(kind) + "Baseline/" + size);
            if (fast == times.end() || slow == times.end() || fast->second.real <= 0 || fast->second.cpu <= 0)
                continue;
            std::printf("%s, lines of %s bytes: baseline / fast = %.2fx wall, %.2fx CPU\n", kind, size,
                        slow->second.real / fast->second.real, slow->second.cpu / fast->second.cpu);
        }
}

} // namespace
} // namespace qen

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    qen::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    qen::printRatios(reporter.times);
    return 0;
}
