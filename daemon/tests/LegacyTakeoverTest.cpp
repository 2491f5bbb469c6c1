// The takeover from the legacy helper, with a real temporary root and a fake service
// manager run as a real child process.

#include "daemon/LegacyTakeover.h"

#include "daemon/tests/StartupFixture.h"
#include "protocol/Bilingual.h"

#include <sched.h>
#include <sys/mount.h>
#include <thread>

namespace qen::test {
namespace {

const std::string stoppedText = "stopped (cz.vexlo.Vexlo.Helper)";
const std::string stillRunningText = "still running, stopping failed (cz.vexlo.Vexlo.Helper)";

class LegacyTakeoverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = dir.path() / "root";
        paths = SystemPaths(root);
        fs::create_directories(root / "var/lib");
    }

    void useServiceManager(bool active, bool stopWorks) {
        systemctl.emplace(dir.path(), active, stopWorks);
        tools.set("systemctl", systemctl->path.string());
    }

    // A legacy support directory with a journal line and a state file of the old helper.
    void makeLegacyDirectory() {
        fs::create_directories(paths.legacySupportDirectory());
        HelperEvent old = makeEvent(false, "Starý záznam", "Old entry");
        CapturingLog log;
        Journal(SystemPaths(root), log).append(old, false); // written to the support directory …
        fs::rename(paths.journalFile(), paths.legacySupportDirectory() / "events.jsonl"); // … then moved
        fs::remove(paths.supportDirectory());
        writeText(paths.legacySupportDirectory() / "helper-state.json", "{\"initialized\":true}");
    }

    void takeOver() {
        Journal journal(paths, log);
        takeOverLegacyHelper(paths, tools, journal);
    }

    std::vector<HelperEvent> events() const {
        CapturingLog quiet;
        return Journal(paths, quiet).readEvents();
    }

    TempDir dir;
    fs::path root;
    SystemPaths paths{"/"};
    ToolPaths tools;
    CapturingLog log;
    std::optional<FakeServiceManager> systemctl;
};

struct TakeoverCase {
    const char* name;
    bool active;
    bool stopWorks;
    bool legacyDirectory;
    bool supportDirectory;
    bool supportInUse; // the support directory holds a file already
    bool expectStopCall;
    const char* helperState; // English "Helper state" of the event; nullptr: no event expected
    std::string oldHelper;   // English "Old helper"
};

class TakeoverCases : public LegacyTakeoverTest, public ::testing::WithParamInterface<TakeoverCase> {};

TEST_P(TakeoverCases, StopAndMoveDecideTheEvent) {
    const TakeoverCase& c = GetParam();
    useServiceManager(c.active, c.stopWorks);
    if (c.legacyDirectory) makeLegacyDirectory();
    if (c.supportDirectory) fs::create_directories(paths.supportDirectory());
    if (c.supportInUse) writeText(paths.supportDirectory() / "helper-state.json", "{}");

    takeOver();

    std::vector<std::string> expectedCalls{nulled("is-active " + legacyUnit)};
    if (c.expectStopCall) expectedCalls.push_back(nulled("disable --now " + legacyUnit));
    EXPECT_EQ(systemctl->calls(), expectedCalls);

    const bool moved = c.helperState && std::string(c.helperState).starts_with("moved");
    EXPECT_EQ(fs::exists(paths.legacySupportDirectory()), c.legacyDirectory && !moved);
    if (!c.helperState) {
        EXPECT_TRUE(events().empty());
        EXPECT_EQ(fs::exists(paths.supportDirectory()), c.supportDirectory) << "no file may be touched";
        return;
    }
    auto journal = events();
    ASSERT_FALSE(journal.empty());
    const HelperEvent& event = journal.back();
    EXPECT_EQ(event.messageEN, "Taken over from Vexlo");
    EXPECT_EQ(event.message, "Převzato z Vexlou");
    EXPECT_FALSE(event.isError);
    std::string helperState = c.helperState;
    if (moved) helperState += paths.supportDirectory().string();
    EXPECT_EQ(detail(event.detailsEN, "Helper state"), helperState);
    EXPECT_EQ(detail(event.detailsEN, "Old helper"), c.oldHelper);
    EXPECT_EQ(detail(event.detailsEN, "Why"), "the app was renamed to QEN");
    if (moved) {
        // The event lands in the adopted journal, after the old helper's lines, and the
        // old state comes along.
        ASSERT_EQ(journal.size(), 2u);
        EXPECT_EQ(journal[0].messageEN, "Old entry");
        EXPECT_EQ(readText(paths.stateFile()), "{\"initialized\":true}");
    } else {
        EXPECT_EQ(journal.size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Takeover, TakeoverCases,
    ::testing::Values(
        TakeoverCase{"nothingToTakeOver", false, true, false, false, false, false, nullptr, ""},
        TakeoverCase{"runningWithDirectory", true, true, true, false, false, true, "moved to ", stoppedText},
        TakeoverCase{"runningWithoutDirectory", true, true, false, false, false, true, "unchanged",
                     stoppedText},
        TakeoverCase{"directoryOnly", false, true, true, false, false, false, "moved to ", "was not running"},
        // As the service manager leaves it before the start (StateDirectory=).
        TakeoverCase{"emptySupportDirectory", false, true, true, true, false, false, "moved to ",
                     "was not running"},
        TakeoverCase{"emptySupportDirectoryNothingToAdopt", false, true, false, true, false, false, nullptr,
                     ""},
        TakeoverCase{"supportDirectoryAlreadyThere", false, true, true, true, true, false, nullptr, ""},
        TakeoverCase{"runningSupportDirectoryAlreadyThere", true, true, true, true, true, true, "unchanged",
                     stoppedText},
        TakeoverCase{"stopRefused", true, false, false, false, false, true, nullptr, ""},
        TakeoverCase{"stopRefusedWithDirectory", true, false, true, false, false, true, "moved to ",
                     stillRunningText}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LegacyTakeoverTest, DetailsAreBuiltInEachLanguage) {
    useServiceManager(true, true);
    makeLegacyDirectory();
    takeOver();
    const HelperEvent event = events().back();
    const std::string support = paths.supportDirectory().string();
    EXPECT_EQ(event.details, (Details{{"Stav helperu", "přesunut do " + support},
                                      {"Starý helper", "zastaven (cz.vexlo.Vexlo.Helper)"},
                                      {"Proč", "aplikace se přejmenovala na QEN"}}));
    EXPECT_EQ(event.detailsEN, (Details{{"Helper state", "moved to " + support},
                                        {"Old helper", stoppedText},
                                        {"Why", "the app was renamed to QEN"}}));
    EXPECT_EQ(event.test, std::nullopt);
}

TEST_F(LegacyTakeoverTest, CzechTextsOfTheOtherStates) {
    useServiceManager(true, false);
    makeLegacyDirectory();
    takeOver();
    EXPECT_EQ(detail(events().back().details, "Starý helper"),
              "běží dál, zastavení selhalo (cz.vexlo.Vexlo.Helper)");

    fs::remove_all(paths.supportDirectory());
    useServiceManager(true, true);
    takeOver();
    EXPECT_EQ(detail(events().back().details, "Stav helperu"), "beze změny");

    fs::remove_all(paths.supportDirectory());
    makeLegacyDirectory();
    useServiceManager(false, true);
    takeOver();
    EXPECT_EQ(detail(events().back().details, "Starý helper"), "neběžel");
}

TEST_F(LegacyTakeoverTest, ASecondStartFindsNothingToDo) {
    useServiceManager(true, true);
    makeLegacyDirectory();
    takeOver();
    takeOver();
    EXPECT_EQ(events().size(), 2u); // the old line and one takeover event
    EXPECT_EQ(systemctl->calls(), (std::vector<std::string>{nulled("is-active " + legacyUnit),
                                                            nulled("disable --now " + legacyUnit),
                                                            nulled("is-active " + legacyUnit)}));
}

TEST_F(LegacyTakeoverTest, AServiceManagerThatCannotStartCountsAsNotRunning) {
    tools.set("systemctl", (dir.path() / "no-such-systemctl").string());
    makeLegacyDirectory();
    takeOver();
    ASSERT_FALSE(events().empty());
    EXPECT_EQ(detail(events().back().detailsEN, "Old helper"), "was not running");
    EXPECT_FALSE(fs::exists(paths.legacySupportDirectory()));
}

TEST_F(LegacyTakeoverTest, OnlyARealLegacyDirectoryIsAdopted) {
    useServiceManager(false, true);
    const fs::path elsewhere = dir.path() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, paths.legacySupportDirectory());
    takeOver();
    EXPECT_TRUE(fs::is_symlink(paths.legacySupportDirectory()));
    EXPECT_FALSE(fs::exists(paths.supportDirectory()));

    fs::remove(paths.legacySupportDirectory());
    writeText(paths.legacySupportDirectory(), "not a directory");
    takeOver();
    EXPECT_TRUE(fs::is_regular_file(paths.legacySupportDirectory()));
    EXPECT_FALSE(fs::exists(paths.supportDirectory()));
    EXPECT_TRUE(events().empty());
}

TEST_F(LegacyTakeoverTest, ADanglingLinkAtTheSupportPathBlocksTheMove) {
    useServiceManager(false, true);
    makeLegacyDirectory();
    fs::create_symlink(dir.path() / "nowhere", paths.supportDirectory());
    takeOver();
    EXPECT_TRUE(fs::is_directory(paths.legacySupportDirectory()));
    EXPECT_TRUE(fs::is_symlink(paths.supportDirectory()));
}

// A copy that runs out of space (the support directory is a small file system of its own,
// mounted on a thread with a mount namespace of its own) fails before anything arrives: the
// failure is journaled with its reason, and the next start, with room again, adopts the
// legacy data into the support directory the helper has written since.
TEST_F(LegacyTakeoverTest, AFailedMoveIsJournaledAndTriedAgainWhileTheLegacyDataIsThere) {
    useServiceManager(false, true);
    makeLegacyDirectory();
    writeText(paths.legacySupportDirectory() / "big", std::string(512 * 1024, 'x'));
    fs::create_directories(paths.supportDirectory());
    const std::string support = paths.supportDirectory().string();
    std::thread([&] {
        ASSERT_EQ(::unshare(CLONE_NEWNS), 0);
        ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
        ASSERT_EQ(::mount("qen-small", support.c_str(), "tmpfs", 0, "size=128k"), 0);

        takeOver();
        auto journal = events();
        ASSERT_EQ(journal.size(), 1u);
        EXPECT_TRUE(journal[0].isError);
        EXPECT_EQ(journal[0].messageEN, "Taking over from Vexlo failed");
        EXPECT_EQ(journal[0].message, "Převzetí z Vexlou selhalo");
        const std::string state = detail(journal[0].detailsEN, "Helper state");
        EXPECT_TRUE(state.starts_with("moving failed (") &&
                    state.ends_with("), tried again at the next start"))
            << state;
        EXPECT_NE(state.find("No space left on device"), std::string::npos) << state;
        EXPECT_TRUE(detail(journal[0].details, "Stav helperu").starts_with("přesun selhal ("));
        const auto logged = log.lines();
        EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const CapturingLog::Line& line) {
            return line.level == LogLevel::error &&
                   line.text.find("Taking over from Vexlo failed") != std::string::npos;
        })) << "logged as an error too (the log is in English)";
        EXPECT_EQ(readText(paths.legacySupportDirectory() / "big").size(), 512u * 1024)
            << "legacy kept whole";
        EXPECT_FALSE(fs::exists(paths.supportDirectory() / ".adopting"));

        // The helper goes on writing its own files there until the next start.
        writeText(paths.stateFile(), "{}");
        ASSERT_EQ(::mount(nullptr, support.c_str(), nullptr, MS_REMOUNT, "size=4m"), 0);
        takeOver();
        journal = events();
        ASSERT_EQ(journal.size(), 3u);
        EXPECT_EQ(journal[0].messageEN, "Old entry");                     // the legacy journal first …
        EXPECT_EQ(journal[1].messageEN, "Taking over from Vexlo failed"); // … then the lines since
        EXPECT_EQ(journal[2].messageEN, "Taken over from Vexlo");
        EXPECT_EQ(detail(journal[2].detailsEN, "Helper state"), "moved to " + support);
        EXPECT_EQ(readText(paths.stateFile()), "{\"initialized\":true}"); // the legacy state wins
        EXPECT_EQ(readText(paths.supportDirectory() / "big").size(), 512u * 1024);
        EXPECT_FALSE(fs::exists(paths.legacySupportDirectory()));

        takeOver(); // adopted: nothing more to do
        EXPECT_EQ(events().size(), 3u);
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(paths.supportDirectory()))
            left.push_back(entry.path().filename());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"big", "events.jsonl", "helper-state.json"}));
        ::umount2(support.c_str(), MNT_DETACH);
    }).join();
}

} // namespace
} // namespace qen::test
