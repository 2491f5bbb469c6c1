// The nmap jobs against the real nmap, copied into a bundle in a temporary directory and
// signed with throwaway keys. Every scan targets 127.0.0.1 only.

#include "scan/NmapRunner.h"

#include "platform/base/SystemError.h"
#include "protocol/Bilingual.h"
#include "scan/NmapRunnerJobFiles.h"
#include "scan/NmapRunnerProgram.h"
#include "scan/tests/NmapBundle.h"

#include <cerrno>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace qen {
namespace {

namespace fs = std::filesystem;
using test::modeOf;
using test::NmapBundle;
using test::TeamKeys;
using test::waitFor;
using ::testing::HasSubstr;

// A scan of 127.0.0.1 that waits five minutes between probes: it runs until stopped.
AdvancedScanOptions endlessScan() {
    AdvancedScanOptions options;
    options.targets = "127.0.0.1";
    options.discovery = AdvancedScanOptions::Discovery::noPing;
    options.dns = AdvancedScanOptions::DNS::never;
    options.portMode = AdvancedScanOptions::PortMode::list;
    options.portList = "1-100";
    options.versions = false;
    options.timing = 0;
    return options;
}

// Three ports of 127.0.0.1 a second apart: ends by itself after about three seconds.
AdvancedScanOptions shortScan() {
    AdvancedScanOptions options = endlessScan();
    options.portList = "1-3";
    options.timing = 4;
    options.scanDelayMs = 1000;
    return options;
}

class NmapRunnerTest : public ::testing::Test {
  protected:
    NmapRunnerTest()
        : dir_(), paths_(dir_.path() / "root"), journal_(paths_, log_),
          identity_(TeamKeys::shared().anchor()), bundle_(dir_.path()) {}

    void SetUp() override { setCurrentLanguage(AppLanguage::en); }

    void TearDown() override {
        runner_.reset(); // kills what is left and waits for its end
    }

    NmapRunner& runner() {
        if (!runner_) {
            bundle_.withProgram().signedBy(TeamKeys::shared().ours());
            runner_ = makeRunner(identity_, test::team);
        }
        return *runner_;
    }

    std::unique_ptr<NmapRunner> makeRunner(const CodeIdentity& identity, const std::string& team) {
        return std::make_unique<NmapRunner>(paths_, journal_, log_, identity,
                                            nmapBundleDirectory(bundle_.executable()), team);
    }

    fs::path jobs() const { return paths_.supportDirectory() / "nmap"; }
    NmapJobFiles files(const std::string& id) const { return NmapJobFiles(jobs(), id); }

    bool ended(const std::string& id) const { return fs::exists(files(id).done); }
    std::string doneText(const std::string& id) const { return test::readText(files(id).done); }

    // The end events of the journal for `id`, oldest first.
    std::vector<HelperEvent> endEvents(const std::string& id) const {
        std::vector<HelperEvent> found;
        for (auto& event : journal_.readEvents())
            if (event.details && !event.details->empty() && event.details->front().value == id &&
                event.messageEN && event.messageEN->starts_with("nmap finished"))
                found.push_back(std::move(event));
        return found;
    }

    // Waits for the job's ".done" file and end event, and for its entry to be gone.
    void waitForEnd(const std::string& id, std::size_t events = 1) {
        ASSERT_TRUE(waitFor([&] { return ended(id) && endEvents(id).size() >= events; })) << id;
    }

    std::string startEndless(const std::string& id) {
        runner().startAdvanced(id, endlessScan(), false);
        return id;
    }

    // The message of the HelperError that `start` throws.
    template <typename Start> std::string refusal(Start&& start) {
        try {
            start();
        } catch (const HelperError& error) {
            return error.message();
        }
        return "(no error)";
    }

    test::TempDir dir_;
    SystemPaths paths_;
    CapturingLog log_;
    Journal journal_;
    CodeIdentity identity_;
    NmapBundle bundle_;
    std::unique_ptr<NmapRunner> runner_;
};

TEST_F(NmapRunnerTest, AQuickScanOfLoopbackWritesItsFilesAndJournalsItsEnd) {
    const std::string id = randomUUID();
    const Details details = runner().startPreset(id, "quick", " 127.0.0.1\t", std::nullopt, false);

    const NmapJobFiles job = files(id);
    EXPECT_EQ(details,
              (Details{{"Preset", "quick"},
                       {"Ports", "—"},
                       {"Target", "127.0.0.1"},
                       {"Command", "nmap -sn -T4 -v --reason --stats-every 2s --datadir " +
                                       bundle_.data().string() + " -oX " + job.xml.string() + " 127.0.0.1"},
                       {"Output", job.text.string()}}));
    waitForEnd(id);

    EXPECT_EQ(doneText(id), "0");
    EXPECT_THAT(test::readText(job.text), HasSubstr("Nmap done: 1 IP address (1 host up)"));
    EXPECT_THAT(test::readText(job.xml), HasSubstr("<nmaprun"));
    EXPECT_EQ(modeOf(jobs()), 0755);
    for (const auto& path : {job.text, job.xml, job.done})
        EXPECT_EQ(modeOf(path), 0644) << path;
    // Nothing else is left behind, no temporary file of the ".done" write either.
    EXPECT_EQ(std::distance(fs::directory_iterator(jobs()), fs::directory_iterator()), 3);
    EXPECT_TRUE(waitFor([&] { return runner().runningCount() == 0; }));

    const auto events = endEvents(id);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, "nmap dokončen (kód 0)");
    EXPECT_EQ(events[0].messageEN, "nmap finished (code 0)");
    EXPECT_FALSE(events[0].isError);
    EXPECT_EQ(events[0].details, (Details{{"ID", id}, {"Výstup", job.text.string()}}));
    EXPECT_EQ(events[0].detailsEN, (Details{{"ID", id}, {"Output", job.text.string()}}));
    EXPECT_FALSE(events[0].test);
}

TEST_F(NmapRunnerTest, PortsOfAPresetOtherThanCustomAreShownButNotPassed) {
    const std::string id = randomUUID();
    const Details details = runner().startPreset(id, "ports", "127.0.0.1", "4242", false);
    EXPECT_EQ(details[1], (LogDetail{"Ports", "4242"}));
    EXPECT_THAT(details[3].value, HasSubstr("nmap -sS --top-ports 100 -T4 "));
    EXPECT_THAT(details[3].value, ::testing::Not(HasSubstr("4242")));
    waitForEnd(id);
}

TEST_F(NmapRunnerTest, AnAdvancedScanRunsWithTheOptionsArgumentsAndTargets) {
    const std::string id = randomUUID();
    AdvancedScanOptions options = shortScan();
    options.scanDelayMs = std::nullopt;
    options.targets = "127.0.0.1,\n127.0.0.1";
    const Details details = runner().startAdvanced(id, options, false);
    const NmapJobFiles job = files(id);
    EXPECT_EQ(details,
              (Details{{"Type", "advanced scan"},
                       {"Target", "127.0.0.1 127.0.0.1"},
                       {"Command", "nmap -Pn -n -sS -p 1-3 -T4 -v --reason --stats-every 2s --datadir " +
                                       bundle_.data().string() + " -oX " + job.xml.string() +
                                       " 127.0.0.1 127.0.0.1"},
                       {"Output", job.text.string()}}));
    waitForEnd(id);
    EXPECT_EQ(doneText(id), "0");
    const std::string output = test::readText(job.text);
    EXPECT_THAT(output, HasSubstr("3/tcp closed"));
    EXPECT_THAT(output, HasSubstr("Read data files from: " + bundle_.data().string()));
    EXPECT_THAT(output, HasSubstr("Nmap done: 2 IP addresses"));
}

TEST_F(NmapRunnerTest, TheEndEventCarriesTheTestMarkOfTheStart) {
    const std::string marked = randomUUID(), unmarked = randomUUID();
    runner().startAdvanced(marked, shortScan(), true);
    runner().startPreset(unmarked, "quick", "127.0.0.1", std::nullopt, false);
    waitForEnd(marked);
    waitForEnd(unmarked);
    EXPECT_EQ(endEvents(marked)[0].test, true);
    EXPECT_FALSE(endEvents(unmarked)[0].test);
}

// The end is handled beside the work queue, where a request of a test session may be running
// at that moment (here: one starting a scan of its own while the first still runs): the event
// keeps the mark of its own start, not the latest one given.
TEST_F(NmapRunnerTest, TheEndEventIgnoresATestRequestRunningWhenItEnds) {
    const std::string unmarked = randomUUID(), marked = randomUUID();
    runner().startAdvanced(unmarked, shortScan(), false);
    runner().startAdvanced(marked, shortScan(), true); // a test session's request meanwhile
    waitForEnd(unmarked);
    waitForEnd(marked);
    EXPECT_FALSE(endEvents(unmarked)[0].test);
    EXPECT_EQ(endEvents(marked)[0].test, true);
}

TEST_F(NmapRunnerTest, StopInterruptsTheJobAndDoneHoldsTheSignal) {
    const std::string id = startEndless(randomUUID());
    ASSERT_TRUE(
        waitFor([&] { return test::readText(files(id).text).find("Initiating") != std::string::npos; }));

    runner().stop(randomUUID()); // no such job: nothing happens
    runner().stop("not even an ID");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(ended(id));
    EXPECT_EQ(runner().runningCount(), 1u);

    runner().stop(id);
    waitForEnd(id);
    EXPECT_EQ(doneText(id), std::to_string(SIGINT));
    EXPECT_EQ(endEvents(id)[0].messageEN, "nmap finished (code 2)");
    EXPECT_FALSE(endEvents(id)[0].isError);
    EXPECT_TRUE(waitFor([&] { return runner().runningCount() == 0; }));
    runner().stop(id); // ended: nothing happens
}

TEST_F(NmapRunnerTest, AtMostTwoJobsRunAndAJobCountsUntilItsEndIsHandled) {
    const std::string first = startEndless(randomUUID()), second = startEndless(randomUUID());
    const std::string third = randomUUID();
    const std::string limit = "Two scans are already running – wait or stop them.";
    EXPECT_EQ(refusal([&] { runner().startPreset(third, "quick", "127.0.0.1", std::nullopt, false); }),
              limit);
    EXPECT_EQ(refusal([&] { runner().startAdvanced(third, shortScan(), false); }), limit);
    setCurrentLanguage(AppLanguage::cs);
    EXPECT_EQ(refusal([&] { runner().startPreset(third, "quick", "127.0.0.1", std::nullopt, false); }),
              "Už běží dva skeny – počkejte nebo je zastavte.");
    EXPECT_FALSE(fs::exists(files(third).text)) << "a refused start creates no files";

    runner().stop(first);
    waitForEnd(first);
    ASSERT_TRUE(waitFor([&] { return runner().runningCount() == 1; }));
    runner().startPreset(third, "quick", "127.0.0.1", std::nullopt, false);
    waitForEnd(third);
    EXPECT_EQ(doneText(third), "0");
    EXPECT_FALSE(ended(second));
}

TEST_F(NmapRunnerTest, StopAllInterruptsEveryJob) {
    const std::string first = startEndless(randomUUID()), second = startEndless(randomUUID());
    runner().stopAll();
    waitForEnd(first);
    waitForEnd(second);
    EXPECT_EQ(doneText(first), "2");
    EXPECT_EQ(doneText(second), "2");
    EXPECT_TRUE(waitFor([&] { return runner().runningCount() == 0; }));
    runner().stopAll(); // nothing left: nothing happens
}

TEST_F(NmapRunnerTest, DoneAppearsByRenameOnly) {
    const std::string id = randomUUID();
    runner();
    fs::create_directories(jobs());
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(
        ::inotify_add_watch(watch, jobs().c_str(), IN_CREATE | IN_MODIFY | IN_MOVED_TO | IN_CLOSE_WRITE), 0);
    runner().startAdvanced(id, shortScan(), false);
    waitForEnd(id);

    const std::string doneName = id + ".done";
    std::vector<std::uint32_t> doneEvents;
    alignas(inotify_event) char buffer[65536];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;)
        for (char* p = buffer; p < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(p);
            if (event->len > 0 && doneName == event->name) doneEvents.push_back(event->mask);
            p += sizeof(inotify_event) + event->len;
        }
    ::close(watch);
    // Readers never see a ".done" that is still being written: it only ever arrives whole.
    EXPECT_EQ(doneEvents, std::vector<std::uint32_t>{IN_MOVED_TO});
    EXPECT_EQ(doneText(id), "0");
}

TEST_F(NmapRunnerTest, AStartPrunesEntriesOlderThanADay) {
    runner();
    fs::create_directories(jobs() / "old-directory");
    test::writeText(jobs() / "old-directory" / "inside", "x");
    for (const char* name : {"old.txt", "old.done", "unrelated", "recent.txt"})
        test::writeText(jobs() / name, "x");
    const auto now = fs::file_time_type::clock::now();
    for (const char* name : {"old-directory", "old.txt", "old.done", "unrelated"})
        fs::last_write_time(jobs() / name, now - std::chrono::hours(25));
    fs::last_write_time(jobs() / "recent.txt", now - std::chrono::hours(23));

    const std::string id = randomUUID();
    runner().startPreset(id, "quick", "127.0.0.1", std::nullopt, false);
    for (const char* name : {"old-directory", "old.txt", "old.done", "unrelated"})
        EXPECT_FALSE(fs::exists(jobs() / name)) << name;
    EXPECT_TRUE(fs::exists(jobs() / "recent.txt"));
    waitForEnd(id);
}

TEST(NmapJobFiles, PruningKeepsWhatIsExactlyADayOldAndWhatHasNoDate) {
    test::TempDir dir;
    const auto now = std::chrono::system_clock::now();
    const auto fileTime = [](std::chrono::system_clock::time_point time) {
        return std::chrono::file_clock::from_sys(time);
    };
    test::writeText(dir.path() / "day", "x");
    test::writeText(dir.path() / "dayAndASecond", "x");
    fs::last_write_time(dir.path() / "day", fileTime(now - jobFilesLifetime));
    fs::last_write_time(dir.path() / "dayAndASecond",
                        fileTime(now - jobFilesLifetime - std::chrono::seconds(1)));
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
    pruneOldJobFiles(dir.path(), now);
    EXPECT_TRUE(fs::exists(dir.path() / "day"));
    EXPECT_FALSE(fs::exists(dir.path() / "dayAndASecond"));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "dangling"));
    pruneOldJobFiles(dir.path() / "missing", now); // nothing to list: no error
}

TEST_F(NmapRunnerTest, ARestartWithARunningJobsIDTakesItsEntryAndItsDoneFile) {
    const std::string id = randomUUID();
    runner().startAdvanced(id, shortScan(), false);
    runner().startAdvanced(id, endlessScan(), false);
    EXPECT_EQ(runner().runningCount(), 1u);

    // The first process ends by itself; the ID now belongs to the second.
    ASSERT_TRUE(waitFor([&] { return endEvents(id).size() == 1; }));
    EXPECT_EQ(endEvents(id)[0].messageEN, "nmap finished (code 0)");
    EXPECT_FALSE(ended(id)) << "the running job's end must not be announced";
    EXPECT_EQ(runner().runningCount(), 1u);

    runner().stop(id);
    waitForEnd(id, 2);
    EXPECT_EQ(doneText(id), "2");
    EXPECT_TRUE(waitFor([&] { return runner().runningCount() == 0; }));
}

TEST_F(NmapRunnerTest, AStartRemovesTheDoneFileOfAnEarlierJobWithTheSameID) {
    const std::string id = randomUUID();
    runner().startPreset(id, "quick", "127.0.0.1", std::nullopt, false);
    waitForEnd(id);
    runner().startAdvanced(id, endlessScan(), false);
    EXPECT_FALSE(ended(id));
    EXPECT_EQ(test::readText(files(id).text).find("Nmap done"), std::string::npos)
        << "the output starts afresh";
}

TEST_F(NmapRunnerTest, RefusalsComeBeforeAnythingIsCreatedInTheirOrder) {
    struct Case {
        const char* what;
        std::function<void(NmapRunner&)> start;
        const char* cs;
        const char* en;
    };
    const std::string id = randomUUID();
    const auto preset = [id](std::string preset, std::string target, std::optional<std::string> ports,
                             std::string jobID = "") {
        return [=](NmapRunner& runner) {
            runner.startPreset(jobID.empty() ? id : jobID, preset, target, ports, false);
        };
    };
    AdvancedScanOptions noTarget = shortScan();
    noTarget.targets = " ,\n";
    AdvancedScanOptions badTiming = shortScan();
    badTiming.timing = 6;
    const Case cases[] = {
        {"preset in capitals", preset("Quick", "127.0.0.1", std::nullopt), "Neznámá předvolba.",
         "Unknown preset."},
        {"unknown preset before a bad target", preset("fast", "-sS", std::nullopt), "Neznámá předvolba.",
         "Unknown preset."},
        {"option as target", preset("quick", "-sS", std::nullopt), "Neplatný cíl.", "Invalid target."},
        {"empty target", preset("quick", " \t", std::nullopt), "Neplatný cíl.", "Invalid target."},
        {"network wider than /16", preset("quick", "10.0.0.0/15", std::nullopt), "Neplatný cíl.",
         "Invalid target."},
        {"bad target before a bad ID", preset("quick", "host/24", std::nullopt, "x"), "Neplatný cíl.",
         "Invalid target."},
        {"custom without ports", preset("custom", "127.0.0.1", std::nullopt), "Neplatné porty.",
         "Invalid ports."},
        {"custom ports without a digit", preset("custom", "127.0.0.1", "T:,U:"), "Neplatné porty.",
         "Invalid ports."},
        {"ID not a UUID", preset("quick", "127.0.0.1", std::nullopt, "6F1B3E2A-4C5D-4E6F-8A9B-0C1D2E3F4A5"),
         "Invalid ID", "Invalid ID"},
        {"advanced without targets",
         [id, noTarget](NmapRunner& runner) { runner.startAdvanced(id, noTarget, false); }, "Zadejte cíl.",
         "Enter a target."},
        {"advanced with timing 6",
         [id, badTiming](NmapRunner& runner) { runner.startAdvanced(id, badTiming, false); },
         "Časování: T0–T5.", "Timing: T0–T5."},
        {"advanced options valid but the ID is not",
         [](NmapRunner& runner) {
             runner.startAdvanced("{6F1B3E2A-4C5D-4E6F-8A9B-0C1D2E3F4A5B}", shortScan(), false);
         },
         "Invalid ID", "Invalid ID"},
    };
    for (const auto language : {AppLanguage::cs, AppLanguage::en}) {
        setCurrentLanguage(language);
        for (const auto& c : cases)
            EXPECT_EQ(refusal([&] { c.start(runner()); }), language == AppLanguage::cs ? c.cs : c.en)
                << c.what;
    }
    EXPECT_FALSE(fs::exists(jobs()));
    EXPECT_EQ(runner().runningCount(), 0u);
}

TEST_F(NmapRunnerTest, OnlyAnNmapSignedByTheTeamUnderTheAnchorRuns) {
    const std::string notSigned =
        "The bundled nmap is not signed by the app's team – refusing to run it as root.";
    const std::string notBundled = "nmap is not bundled with the app.";
    const std::string cannotVerify = "Cannot verify the nmap signature.";
    const CodeIdentity noAnchor(dir_.path() / "no-anchor.pem");
    struct Case {
        const char* what;
        std::function<void()> prepare;
        const CodeIdentity* identity;
        std::string team;
        std::string expected;
    };
    const auto& keys = TeamKeys::shared();
    const Case cases[] = {
        {"no nmap in the bundle", [] {}, &identity_, test::team, notBundled},
        {"nmap not executable",
         [&] {
             bundle_.withProgram().signedBy(keys.ours());
             fs::permissions(bundle_.program(), fs::perms::owner_read | fs::perms::owner_write);
         },
         &identity_, test::team, notBundled},
        {"nmap a directory", [&] { fs::create_directory(bundle_.program()); }, &identity_, test::team,
         notBundled},
        {"unsigned", [&] { bundle_.withProgram(); }, &identity_, test::team, notSigned},
        {"signed by another team", [&] { bundle_.withProgram().signedBy(keys.ours(), "otherteam"); },
         &identity_, test::team, notSigned},
        {"the team under an anchor nobody trusts", [&] { bundle_.withProgram().signedBy(keys.theirs()); },
         &identity_, test::team, notSigned},
        {"the signature of other bytes",
         [&] {
             bundle_.withProgram("/bin/true").signedBy(keys.ours());
             bundle_.withProgram();
         },
         &identity_, test::team, notSigned},
        {"the anchor missing", [&] { bundle_.withProgram().signedBy(keys.ours()); }, &noAnchor, test::team,
         cannotVerify},
        {"no team to require", [&] { bundle_.withProgram().signedBy(keys.ours()); }, &identity_, "",
         "SecRequirement"},
    };
    const std::string id = randomUUID();
    for (const auto& c : cases) {
        std::error_code ignored;
        fs::remove_all(bundle_.program(), ignored);
        fs::remove(signaturePathFor(bundle_.program()), ignored);
        c.prepare();
        auto runner = makeRunner(*c.identity, c.team);
        EXPECT_EQ(refusal([&] { runner->startPreset(id, "quick", "127.0.0.1", std::nullopt, false); }),
                  c.expected)
            << c.what;
        EXPECT_EQ(refusal([&] { runner->startAdvanced(id, shortScan(), false); }), c.expected) << c.what;
        EXPECT_EQ(runner->runningCount(), 0u);
    }
    EXPECT_FALSE(fs::exists(jobs())) << "nothing of a job exists before nmap passed its checks";

    setCurrentLanguage(AppLanguage::cs);
    bundle_.withProgram().signedBy(keys.ours(), "otherteam");
    EXPECT_EQ(
        refusal([&] {
            makeRunner(identity_, test::team)->startPreset(id, "quick", "127.0.0.1", std::nullopt, false);
        }),
        "Přibalený nmap není podepsaný týmem aplikace – nespustím ho jako root.");
    fs::remove(bundle_.program());
    EXPECT_EQ(
        refusal([&] {
            makeRunner(identity_, test::team)->startPreset(id, "quick", "127.0.0.1", std::nullopt, false);
        }),
        "V aplikaci není přibalený nmap.");
    bundle_.withProgram().signedBy(keys.ours());
    EXPECT_EQ(
        refusal([&] {
            makeRunner(noAnchor, test::team)->startPreset(id, "quick", "127.0.0.1", std::nullopt, false);
        }),
        "Podpis nmapu nelze ověřit.");
}

TEST_F(NmapRunnerTest, ARefusedSignatureIsLoggedWithItsReason) {
    bundle_.withProgram().signedBy(TeamKeys::shared().ours(), "otherteam");
    auto runner = makeRunner(identity_, test::team);
    EXPECT_THROW(runner->startPreset(randomUUID(), "quick", "127.0.0.1", std::nullopt, false), HelperError);
    const auto lines = log_.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().level, LogLevel::error);
    EXPECT_THAT(lines.back().text, HasSubstr(bundle_.program().string()));
    EXPECT_THAT(lines.back().text, HasSubstr("OTHERTEAM1"));
}

TEST_F(NmapRunnerTest, AProgramThatCannotStartFailsWithTheSystemsErrorAndIsNotCounted) {
    // Signed and executable, but no program the kernel can run.
    test::writeText(dir_.path() / "not-a-program", "just text\n");
    bundle_.withProgram(dir_.path() / "not-a-program").signedBy(TeamKeys::shared().ours());
    auto runner = makeRunner(identity_, test::team);
    const std::string id = randomUUID();
    try {
        runner->startPreset(id, "quick", "127.0.0.1", std::nullopt, false);
        FAIL() << "started";
    } catch (const SystemError& error) {
        EXPECT_EQ(std::string(error.what()), errorText(ENOEXEC));
    }
    EXPECT_EQ(runner->runningCount(), 0u);
    EXPECT_TRUE(fs::exists(files(id).text));
    EXPECT_TRUE(fs::exists(files(id).xml));
    EXPECT_FALSE(ended(id));
}

TEST_F(NmapRunnerTest, AJobsDirectoryThatCannotBeMadeFailsWithTheSystemsError) {
    runner();
    fs::create_directories(jobs().parent_path());
    test::writeText(jobs(), "a file where the directory belongs");
    try {
        runner().startPreset(randomUUID(), "quick", "127.0.0.1", std::nullopt, false);
        FAIL() << "started";
    } catch (const SystemError& error) {
        EXPECT_EQ(std::string(error.what()), errorText(ENOTDIR));
    }
    EXPECT_EQ(runner().runningCount(), 0u);
}

TEST(NmapBundleDirectory, IsResourcesNmapBesideTheExecutablesMacOSFolder) {
    EXPECT_EQ(nmapBundleDirectory("/opt/QEN.app/Contents/MacOS/QENHelper"),
              fs::path("/opt/QEN.app/Contents/Resources/nmap"));
    EXPECT_EQ(nmapBundleDirectory(""), fs::path());

    test::TempDir dir;
    NmapBundle bundle(dir.path() / "real");
    fs::create_symlink(bundle.executable(), dir.path() / "link");
    EXPECT_EQ(nmapBundleDirectory(dir.path() / "link"), fs::canonical(bundle.directory()));
    EXPECT_EQ(nmapBundleDirectory(dir.path() / "real" / "QEN.app" / "Contents" / "MacOS" / ".." / "MacOS" /
                                  "QENHelper"),
              fs::canonical(bundle.directory()));
}

} // namespace
} // namespace qen
