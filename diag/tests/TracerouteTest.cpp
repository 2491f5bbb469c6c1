#include "diag/TracerouteRunner.h"
#include "diag/tests/DiagLab.h"
#include "platform/fs/Files.h"
#include "protocol/Bilingual.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace qen {
namespace {

namespace fs = std::filesystem;
using testing::DiagLab;

constexpr const char* hopsMax = "hops max, ICMP";
const std::string stoppedEN = "Stopped.";
const std::string noteEN =
    "Note: no address on this route has a reverse DNS (PTR) record, so no names are shown.";

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// "12.3 ms": digits, a point, one digit, " ms".
bool isTimeRecord(const std::string& record) {
    auto point = record.find('.');
    if (point == std::string::npos || point == 0 || record.size() != point + 5) return false;
    for (size_t i = 0; i < point; ++i)
        if (!std::isdigit(static_cast<unsigned char>(record[i]))) return false;
    return std::isdigit(static_cast<unsigned char>(record[point + 1])) && record.substr(point + 2) == " ms";
}

// A hop line with an answering host: "%2d  " host, then three records after two spaces each.
// At least `answered` of the records are times, the rest "*".
void expectAnsweredHop(const std::string& line, int ttl, const std::string& host, int answered = 3) {
    std::string prefix = (ttl < 10 ? " " : "") + std::to_string(ttl) + "  " + host + "  ";
    ASSERT_EQ(line.substr(0, prefix.size()), prefix) << line;
    std::vector<std::string> records;
    std::string rest = line.substr(prefix.size());
    for (size_t start = 0;;) {
        size_t end = rest.find("  ", start);
        records.push_back(rest.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 2;
    }
    ASSERT_EQ(records.size(), 3u) << line;
    int times = 0;
    for (const auto& record : records) {
        if (isTimeRecord(record))
            ++times;
        else
            EXPECT_EQ(record, "*") << line;
    }
    EXPECT_GE(times, answered) << line;
}

class Traceroute : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { lab = std::make_unique<DiagLab>(); }
    static void TearDownTestSuite() { lab.reset(); }

    void SetUp() override {
        entered = std::make_unique<testing::EnteredNamespace>(lab->a);
        root = fs::temp_directory_path() / testing::uniqueName("diag-trace");
        fs::create_directories(root);
        runner = std::make_unique<TracerouteRunner>(root / "jobs");
    }
    void TearDown() override {
        setCurrentLanguage(AppLanguage::en);
        entered.reset();
        fs::remove_all(root);
    }

    fs::path jobFile(const std::string& id, const char* extension) const {
        return root / "jobs" / (id + extension);
    }

    // Waits for the trace's result file and returns its code (the whole file).
    std::string waitForResult(const std::string& id) const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto code = files::readFile(jobFile(id, ".done"))) return *code;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "trace " << id << " did not end";
        return {};
    }

    std::vector<std::string> traceLines(const std::string& id) const {
        return linesOf(files::readFile(jobFile(id, ".txt")).value_or(""));
    }

    static std::unique_ptr<DiagLab> lab;
    std::unique_ptr<testing::EnteredNamespace> entered;
    fs::path root;
    std::unique_ptr<TracerouteRunner> runner;
};

std::unique_ptr<DiagLab> Traceroute::lab;

TEST_F(Traceroute, ReachesTheDestinationThroughTheRouter) {
    const std::string id = "0b7e4e8a-1111-4c3e-9a53-6f3c2b8f0a01";
    runner->startTrace(id, DiagLab::farAddress, 30, false);
    EXPECT_EQ(waitForResult(id), "0");
    auto lines = traceLines(id);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "traceroute 10.201.2.2 (10.201.2.2), 30 hops max, ICMP");
    expectAnsweredHop(lines[1], 1, DiagLab::routerAddress);
    expectAnsweredHop(lines[2], 2, DiagLab::farAddress);

    struct stat info {};
    ASSERT_EQ(::stat(jobFile(id, ".txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    ASSERT_EQ(::stat(jobFile(id, ".done").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    ASSERT_EQ(::stat((root / "jobs").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
}

TEST_F(Traceroute, DestinationUnreachableEndsTheTrace) {
    const std::string id = "0B7E4E8A-2222-4C3E-9A53-6F3C2B8F0A02"; // upper case is kept in the file names
    runner->startTrace(id, DiagLab::unreachable, 30, false);
    EXPECT_EQ(waitForResult(id), "0");
    auto lines = traceLines(id);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string("traceroute 10.201.9.1 (10.201.9.1), 30 hops max, ICMP"));
    // The router's kernel keeps back its first "unreachable" to a new peer (its error
    // rate limit starts without tokens), so one probe may go unanswered.
    expectAnsweredHop(lines[1], 1, DiagLab::routerAddress, 2);
}

TEST_F(Traceroute, ResolvesTheTargetName) {
    const std::string id = "0b7e4e8a-3333-4c3e-9a53-6f3c2b8f0a03";
    runner->startTrace(id, "localhost", 1, false);
    EXPECT_EQ(waitForResult(id), "0");
    auto lines = traceLines(id);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string("traceroute localhost (127.0.0.1), 1 ") + hopsMax);
    expectAnsweredHop(lines[1], 1, "127.0.0.1");
}

TEST_F(Traceroute, SilentHopsShowStarsThenTheMissingNamesNote) {
    const std::string id = "0b7e4e8a-4444-4c3e-9a53-6f3c2b8f0a04";
    runner->startTrace(id, DiagLab::silentAddress, 2, true);
    EXPECT_EQ(waitForResult(id), "0");
    auto lines = traceLines(id);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "traceroute 10.201.3.5 (10.201.3.5), 2 hops max, ICMP");
    expectAnsweredHop(lines[1], 1, DiagLab::routerAddress);
    EXPECT_EQ(lines[2], " 2  * * *");
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines[4], noteEN);
}

TEST_F(Traceroute, StopLetsTheHopInProgressFinish) {
    const std::string id = "0b7e4e8a-5555-4c3e-9a53-6f3c2b8f0a05";
    runner->startTrace(id, DiagLab::silentAddress, 5, true);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (traceLines(id).size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // hop 2 is under way
    runner->cancel(id);
    EXPECT_EQ(waitForResult(id), "130");
    auto lines = traceLines(id);
    ASSERT_EQ(lines.size(), 4u);
    expectAnsweredHop(lines[1], 1, DiagLab::routerAddress);
    EXPECT_EQ(lines[2], " 2  * * *");
    EXPECT_EQ(lines[3], stoppedEN); // and no note: the trace did not finish
}

TEST_F(Traceroute, AStoppedIDStopsRightAfterTheHeader) {
    struct Case {
        AppLanguage language;
        std::string header;
        std::string stopped;
    } cases[] = {
        {AppLanguage::en, "traceroute 10.201.2.2 (10.201.2.2), 30 hops max, ICMP", "Stopped."},
        {AppLanguage::cs, "traceroute 10.201.2.2 (10.201.2.2), 30 skoků max, ICMP", "Zastaveno."},
    };
    const std::string id = "0b7e4e8a-6666-4c3e-9a53-6f3c2b8f0a06";
    // stopJob for an ID no trace of this run had: no error, and nothing is kept for it.
    runner->cancel(id);
    runner->startTrace(id, DiagLab::farAddress, 30, false);
    EXPECT_EQ(waitForResult(id), "0");
    // Now a trace with this ID has run: the mark stays for the next one.
    runner->cancel(id);
    for (const auto& c : cases) {
        setCurrentLanguage(c.language);
        fs::remove(jobFile(id, ".done"));
        runner->startTrace(id, DiagLab::farAddress, 30, true);
        EXPECT_EQ(waitForResult(id), "130");
        EXPECT_EQ(traceLines(id), (std::vector<std::string>{c.header, c.stopped}));
    }
}

TEST_F(Traceroute, StartChecksTheRequest) {
    const std::string id = "0b7e4e8a-7777-4c3e-9a53-6f3c2b8f0a07";
    struct Case {
        const char* name;
        std::string id;
        std::string target;
        int64_t maxHops;
        AppLanguage language;
        std::string message;
    } cases[] = {
        {"not a UUID", "job-1", DiagLab::farAddress, 30, AppLanguage::en, "Invalid ID"},
        {"UUID without hyphens", "0b7e4e8a77774c3e9a536f3c2b8f0a07", DiagLab::farAddress, 30, AppLanguage::en,
         "Invalid ID"},
        {"path in the ID", "../0b7e4e8a-7777-4c3e-9a53-6f3c2b8f0a0", DiagLab::farAddress, 30, AppLanguage::en,
         "Invalid ID"},
        {"ID text is English only", "x", DiagLab::farAddress, 30, AppLanguage::cs, "Invalid ID"},
        {"ID checked before the target", "x", "-x", 0, AppLanguage::en, "Invalid ID"},
        {"no hops", id, DiagLab::farAddress, 0, AppLanguage::en, "Invalid target."},
        {"65 hops", id, DiagLab::farAddress, 65, AppLanguage::en, "Invalid target."},
        {"negative hops", id, DiagLab::farAddress, -1, AppLanguage::cs, "Neplatný cíl."},
        {"option-like target", id, "-n", 30, AppLanguage::en, "Invalid target."},
        {"empty target", id, "", 30, AppLanguage::en, "Invalid target."},
        {"blank target", id, " \t", 30, AppLanguage::en, "Invalid target."},
        {"target with a space inside", id, "gw example", 30, AppLanguage::en, "Invalid target."},
        {"IPv6 passes the rule but has no IPv4 address", id, "::1", 30, AppLanguage::en,
         "Cannot resolve “::1” to an IPv4 address."},
    };
    for (const auto& c : cases) {
        setCurrentLanguage(c.language);
        try {
            runner->startTrace(c.id, c.target, c.maxHops, false);
            ADD_FAILURE() << c.name << ": started";
        } catch (const HelperError& error) {
            EXPECT_EQ(error.message(), c.message) << c.name;
        }
    }
    // Nothing was started, not even the jobs directory.
    EXPECT_FALSE(fs::exists(root / "jobs"));
}

// The request does not wait for the resolver: the job does, and a name that does not
// resolve ends it with code 1 and the text the start would have given.
TEST_F(Traceroute, ANameThatDoesNotResolveEndsItsJobWithTheResolveText) {
    struct Case {
        AppLanguage language;
        std::string id;
        std::string line;
    } cases[] = {
        {AppLanguage::en, "0b7e4e8a-7777-4c3e-9a53-6f3c2b8f0a01",
         "Cannot resolve “no-such-host.invalid” to an IPv4 address."},
        {AppLanguage::cs, "0b7e4e8a-7777-4c3e-9a53-6f3c2b8f0a02",
         "Cíl „no-such-host.invalid“ nejde přeložit na IPv4 adresu."},
    };
    for (const auto& c : cases) {
        setCurrentLanguage(c.language);
        runner->startTrace(c.id, "no-such-host.invalid", 30, false);
        EXPECT_EQ(waitForResult(c.id), "1");
        EXPECT_EQ(traceLines(c.id), std::vector<std::string>{c.line});
    }
}

// Past a user's budget, or the budget of all users, a start fails and nothing is created;
// a trace that ends gives its place back.
TEST_F(Traceroute, StartsPastTheBudgetsFailAndEndedTracesGiveTheirPlaceBack) {
    auto idFor = [](int n) {
        char text[40];
        std::snprintf(text, sizeof text, "0b7e4e8a-6666-4c3e-9a53-%012d", n);
        return std::string(text);
    };
    auto start = [&](int n, uid_t user) -> std::string {
        try {
            runner->startTrace(idFor(n), DiagLab::silentAddress, 64, false, user);
            return "started";
        } catch (const HelperError& error) {
            return error.message();
        }
    };
    const std::string busy = "Too many jobs are running; try again later.";
    for (int n = 0; n < 8; ++n)
        ASSERT_EQ(start(n, 1000), "started") << n;
    EXPECT_EQ(start(8, 1000), busy);
    EXPECT_FALSE(fs::exists(jobFile(idFor(8), ".txt")));
    for (int n = 10; n < 18; ++n)
        ASSERT_EQ(start(n, 1001), "started") << n;
    EXPECT_EQ(start(18, 0), busy) << "16 run in all, root's included";
    setCurrentLanguage(AppLanguage::cs);
    EXPECT_EQ(start(19, 1002), "Běží příliš mnoho úloh; zkuste to později.");
    EXPECT_EQ(runner->traces().running(), 16u);

    runner->cancel(idFor(0));
    EXPECT_EQ(waitForResult(idFor(0)), "130");
    // The thread counts until it is gone, a moment after its result file.
    for (int i = 0; i < 500 && runner->traces().running() == 16; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(start(20, 1002), "started");
    for (int n = 1; n < 18; ++n)
        runner->cancel(idFor(n));
    runner->cancel(idFor(20));
    // Stopped traces still write their result files: the scratch directory goes after them.
    for (int i = 0; i < 1000 && runner->traces().running() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(runner->traces().running(), 0u);
}

TEST_F(Traceroute, HopLimitsOneAndSixtyFourAreAccepted) {
    const std::string one = "0b7e4e8a-8888-4c3e-9a53-6f3c2b8f0a08";
    const std::string sixtyFour = "0b7e4e8a-8888-4c3e-9a53-6f3c2b8f0a09";
    runner->startTrace(one, DiagLab::farAddress, 1, false);
    runner->startTrace(sixtyFour, DiagLab::farAddress, 64,
                       false); // two traces at once, each with its own socket
    EXPECT_EQ(waitForResult(one), "0");
    EXPECT_EQ(waitForResult(sixtyFour), "0");
    auto lines = traceLines(one);
    ASSERT_EQ(lines.size(), 2u); // the hop limit ends the trace before the destination
    expectAnsweredHop(lines[1], 1, DiagLab::routerAddress);
    lines = traceLines(sixtyFour);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "traceroute 10.201.2.2 (10.201.2.2), 64 hops max, ICMP");
}

TEST_F(Traceroute, OutputFileThatCannotBeOpenedGivesCodeOne) {
    const std::string id = "0b7e4e8a-9999-4c3e-9a53-6f3c2b8f0a0a";
    fs::create_directories(jobFile(id, ".txt")); // a directory where the output file belongs
    runner->startTrace(id, DiagLab::farAddress, 30, false);
    EXPECT_EQ(waitForResult(id), "1");
}

TEST_F(Traceroute, RawSocketRefusedGivesCodeOneAndTheSystemText) {
    const std::string id = "0b7e4e8a-aaaa-4c3e-9a53-6f3c2b8f0a0b";
    testing::withoutRawSockets([&] { runner->startTrace(id, DiagLab::farAddress, 30, false); });
    EXPECT_EQ(waitForResult(id), "1");
    EXPECT_EQ(traceLines(id), (std::vector<std::string>{"socket: Operation not permitted"}));
}

TEST_F(Traceroute, ProbesThatCannotBeSentEndTheTraceWithTheSystemText) {
    const std::string id = "0b7e4e8a-cccc-4c3e-9a53-6f3c2b8f0a0d";
    runner->startTrace(id, "198.51.100.1", 30, false); // a has no route there
    EXPECT_EQ(waitForResult(id), "1");
    auto lines = traceLines(id);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "sendto: Network is unreachable");
}

TEST_F(Traceroute, StartReplacesAnOldOutputFile) {
    const std::string id = "0b7e4e8a-bbbb-4c3e-9a53-6f3c2b8f0a0c";
    fs::create_directories(root / "jobs");
    files::writeAtomically(jobFile(id, ".txt"), "old trace\nold line\nmore\nmore\nmore\n", 0600);
    runner->startTrace(id, DiagLab::routerAddress, 30, false);
    EXPECT_EQ(waitForResult(id), "0");
    auto lines = traceLines(id);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "traceroute 10.201.1.2 (10.201.1.2), 30 hops max, ICMP");
}

// Reverse names come from the resolver; /etc/hosts is replaced for namespace `a`
// only, so the test runs a child of this binary under `ip netns exec`.
TEST_F(Traceroute, ShowsNamesThatTheResolverKnows) {
    fs::path netnsEtc = fs::path("/etc/netns") / lab->a.name();
    fs::create_directories(netnsEtc);
    files::writeAtomically(netnsEtc / "hosts", "127.0.0.1 localhost\n10.201.1.2 hop-r.diag.test\n", 0644);
    const std::string id = "0b7e4e8a-cccc-4c3e-9a53-6f3c2b8f0a0d";
    int status =
        testing::runTool(testing::ipTool, {"netns", "exec", lab->a.name(), "/usr/bin/env",
                                           "QEN_DIAG_TRACE_CHILD=" + (root / "jobs").string() + "|" + id,
                                           "/proc/" + std::to_string(::getpid()) + "/exe",
                                           "--gtest_filter=TraceChild.RunsOneResolvingTrace"});
    fs::remove_all(netnsEtc);
    ASSERT_EQ(status, 0);
    auto lines = traceLines(id);
    ASSERT_EQ(lines.size(), 3u);
    expectAnsweredHop(lines[1], 1, "hop-r.diag.test (10.201.1.2)");
    expectAnsweredHop(lines[2], 2, DiagLab::farAddress); // no name: the dotted form alone
    // A name was shown, so there is no note.
}

TEST(TraceChild, RunsOneResolvingTrace) {
    const char* setting = std::getenv("QEN_DIAG_TRACE_CHILD");
    if (!setting) GTEST_SKIP() << "runs only as the child of ShowsNamesThatTheResolverKnows";
    std::string text = setting;
    auto bar = text.find('|');
    ASSERT_NE(bar, std::string::npos);
    fs::path jobs = text.substr(0, bar);
    std::string id = text.substr(bar + 1);
    TracerouteRunner runner(jobs);
    runner.startTrace(id, DiagLab::farAddress, 30, true);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(jobs / (id + ".done")) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(files::readFile(jobs / (id + ".done")), "0");
}

TEST(TraceTarget, Rule) {
    struct Case {
        std::string target;
        bool valid;
    } cases[] = {
        {"example.lan", true},
        {"_dmarc.example.lan.", true},
        {"10.0.0.1", true},
        {" 10.0.0.1\t", true},
        {"fe80::1", true},
        {"::1", true},
        {"a", true},
        {"a-b_c.d", true},
        {std::string(253, 'a'), true},
        {std::string(253, 'a') + ".", true},
        {std::string(254, 'a'), false},
        {std::string(253, 'a') + "..", false},
        {"", false},
        {" \t ", false},
        {"-n", false},
        {" -n", false},
        {".example", false},
        {"exa mple", false},
        {"example.lan\n", false},
        {"host;id", false},
        {"fe80::1%eth0", false},
        {"příklad.cz", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isValidTraceTarget(c.target), c.valid) << "“" << c.target << "”";
}

} // namespace
} // namespace qen
