#include "journal/Journal.h"

#include "journal/tests/BaselineTrim.h"
#include "journal/tests/TempRoot.h"
#include "platform/fs/Files.h"
#include "protocol/Bilingual.h"
#include "protocol/EventCoding.h"
#include "protocol/Json.h"

#include <gtest/gtest.h>
#include <map>
#include <random>
#include <thread>

namespace qen {
namespace {

using namespace std::chrono;
using testing::modeOf;

HelperEvent event(std::string message, bool isError = false) {
    HelperEvent e;
    e.date = sys_days{year{2026} / 12 / 8} + hours{20} + minutes{30} + seconds{39};
    e.message = std::move(message);
    e.isError = isError;
    e.messageEN = e.message + " (en)";
    return e;
}

std::string lineOf(const HelperEvent& e) {
    return compactJSON(Json(e)) + "\n";
}

std::vector<std::string> linesOf(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t feed = text.find('\n', start);
        if (feed == std::string_view::npos) feed = text.size();
        lines.emplace_back(text.substr(start, feed - start));
        start = feed + 1;
    }
    return lines;
}

class JournalTest : public ::testing::Test {
  protected:
    std::string contents() const { return files::readFile(paths.journalFile()).value_or("<missing>"); }

    testing::TempRoot root;
    SystemPaths paths{root.path()};
    CapturingLog log;
    Journal journal{paths, log};
};

// The mark passed in is the one written, whatever mark the event was built with: an event
// built during a test session's request and journaled for another (or none) must not keep it.
TEST_F(JournalTest, TheMarkPassedInIsTheOneWritten) {
    struct Case {
        std::optional<bool> built;
        bool mark;
        std::optional<bool> written;
    } cases[] = {{true, false, std::nullopt},
                 {true, true, true},
                 {std::nullopt, true, true},
                 {std::nullopt, false, std::nullopt}};
    for (const auto& c : cases) {
        HelperEvent e = event("konec");
        e.test = c.built;
        journal.append(e, c.mark);
    }
    const auto events = journal.readEvents();
    ASSERT_EQ(events.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(events[i].test, cases[i].written) << i;
}

TEST_F(JournalTest, FirstAppendCreatesDirectoryAndFileWithTheirModes) {
    ASSERT_FALSE(files::exists(paths.supportDirectory()));
    journal.append(event("Helper spuštěn"), false);
    EXPECT_EQ(modeOf(paths.supportDirectory()), 0755);
    EXPECT_EQ(modeOf(paths.journalFile()), 0644);
    EXPECT_EQ(contents(), lineOf(event("Helper spuštěn")));
}

TEST_F(JournalTest, AppendAfterTheDirectoryWasWipedCreatesItAgain) {
    journal.append(event("první"), false);
    std::filesystem::remove_all(paths.supportDirectory());
    journal.append(event("druhá"), false);
    EXPECT_EQ(modeOf(paths.supportDirectory()), 0755);
    EXPECT_EQ(modeOf(paths.journalFile()), 0644);
    EXPECT_EQ(contents(), lineOf(event("druhá")));
}

TEST_F(JournalTest, EventsAreMirroredToTheLogInEnglishAtTheirLevel) {
    journal.append(event("Upraven /etc/hosts"), false);
    journal.append(event("Chyba: nic", true), false);
    auto czechOnly = event("Jen česky");
    czechOnly.messageEN.reset();
    journal.append(czechOnly, false);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].level, LogLevel::notice);
    EXPECT_EQ(lines[0].text, "Upraven /etc/hosts (en)");
    EXPECT_EQ(lines[1].level, LogLevel::error);
    EXPECT_EQ(lines[1].text, "Chyba: nic (en)");
    EXPECT_EQ(lines[2].text, "Jen česky"); // an event without English keeps its only text
}

TEST_F(JournalTest, LogLineSurvivesAnUnwritableJournal) {
    // The support directory's parent is a file, so neither directory nor journal can exist.
    files::ensureDirectory(root.path() / "var");
    files::writeAtomically(root.path() / "var/lib", "not a directory");
    EXPECT_NO_THROW(journal.append(event("ztraceno", true), false));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].text, "ztraceno (en)");
    EXPECT_FALSE(files::exists(paths.journalFile()));
}

TEST_F(JournalTest, AbsentOptionalsAreNotWritten) {
    journal.append(event("a"), false);
    const auto text = contents();
    for (const char* key : {"\"details\"", "\"detailsEN\"", "\"test\""})
        EXPECT_EQ(text.find(key), std::string::npos) << key;
}

TEST_F(JournalTest, TestSessionMarksTheEvent) {
    journal.append(event("mimo test"), false);
    journal.append(event("v testu"), true);
    journal.appendAll({event("první z testu"), event("druhá z testu")}, true);
    const auto events = journal.readEvents();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_FALSE(events[0].test.has_value());
    for (std::size_t i = 1; i < events.size(); ++i)
        EXPECT_EQ(events[i].test, true) << i;
    EXPECT_NE(contents().find(R"("isError":false,"test":true,)"), std::string::npos) << contents();
}

TEST_F(JournalTest, LinesAreCompactWithEverySlashEscaped) {
    auto e = event("Upraven /etc/hosts");
    e.details = Details{{"Cesta", "/etc/hosts"}, {"Odkaz", "https://qen.cz/a/b"}};
    e.detailsEN = e.details;
    journal.append(e, false);
    const auto text = contents();
    ASSERT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\n'), text.size() - 1);
    EXPECT_EQ(text.find(": "), std::string::npos);
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '/' && (i == 0 || text[i - 1] != '\\')) ++plain;
    EXPECT_EQ(plain, 0u) << text;
    EXPECT_NE(text.find(R"("Upraven \/etc\/hosts")"), std::string::npos) << text;
    EXPECT_EQ(journal.readEvents(), std::vector<HelperEvent>{e});
}

// Fills the journal with `count` numbered lines of exactly `bytes` bytes in all.
void writeFiller(const std::filesystem::path& path, std::size_t bytes, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t budget = (bytes - text.size()) / (count - i);
        HelperEvent filler = event("výplň " + std::to_string(i) + " ");
        filler.messageEN.reset();
        filler.message += std::string(budget - lineOf(filler).size(), 'x');
        text += lineOf(filler);
    }
    ASSERT_EQ(text.size(), bytes);
    files::ensureDirectory(path.parent_path());
    files::writeAtomically(path, text, 0600);
}

TEST_F(JournalTest, TrimsOnlyWhenAnAppendPassesTheLimit) {
    struct Case {
        std::size_t sizeAfterAppend;
        bool trimmed;
    };
    const std::size_t fillerLines = 2100;
    for (const Case c : {Case{512000, false}, Case{512001, true}, Case{530000, true}}) {
        SCOPED_TRACE(c.sizeAfterAppend);
        const auto last = event("poslední");
        writeFiller(paths.journalFile(), c.sizeAfterAppend - lineOf(last).size(), fillerLines);
        journal.append(last, false);
        const auto text = contents();
        const auto lines = linesOf(text);
        EXPECT_EQ(lines.back() + "\n", lineOf(last));
        if (c.trimmed) {
            EXPECT_EQ(lines.size(), Journal::keptLines);
            EXPECT_NE(
                lines.front().find("výplň " + std::to_string(fillerLines + 1 - Journal::keptLines) + " "),
                std::string::npos);
            EXPECT_EQ(modeOf(paths.journalFile()), 0644);
        } else {
            EXPECT_EQ(text.size(), c.sizeAfterAppend);
            EXPECT_EQ(lines.size(), fillerLines + 1);
            EXPECT_EQ(modeOf(paths.journalFile()), 0600); // untouched
        }
    }
}

TEST_F(JournalTest, TrimDropsBlankLinesAndEndsWithALineFeed) {
    files::ensureDirectory(paths.supportDirectory());
    std::string text = "\n\n";
    for (int i = 0; text.size() <= Journal::sizeLimit; ++i) {
        text += lineOf(event("řádek " + std::to_string(i) + std::string(20, '-')));
        if (i % 7 == 0) text += "\n\n";
    }
    text.pop_back(); // no final line feed
    files::writeAtomically(paths.journalFile(), text, 0600);
    journal.trim();
    const auto trimmed = contents();
    EXPECT_EQ(trimmed, baseline::trimmedText(text, Journal::keptLines));
    EXPECT_EQ(trimmed.back(), '\n');
    EXPECT_EQ(trimmed.find("\n\n"), std::string::npos);
    EXPECT_EQ(modeOf(paths.journalFile()), 0644);
    EXPECT_EQ(journal.readEvents().size(), Journal::keptLines);
}

TEST(JournalTail, MatchesTheReadSplitJoinBaseline) {
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"only line feeds", "\n\n\n"},
        {"one line without feed", "a"},
        {"one line", "a\n"},
        {"fewer lines than kept", "a\nb\n"},
        {"exactly kept", "a\nb\nc\n"},
        {"more than kept", "a\nb\nc\nd\ne\n"},
        {"no final feed", "a\nb\nc\nd"},
        {"blank lines before the cut", "a\n\n\nb\nc\nd\n"},
        {"blank line inside the kept part", "a\nb\nc\n\nd\n"},
        {"blank lines at the end", "a\nb\nc\nd\n\n\n"},
        {"blank lines at the start", "\n\nb\nc\n"},
        {"carriage returns are line content", "a\r\n\r\nb\n"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(journalTail(text, 3), baseline::trimmedText(text, 3));
    }
}

TEST(JournalTail, MatchesTheBaselineOnRandomTexts) {
    std::mt19937 random(20261208);
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        const int length = static_cast<int>(random() % 60);
        for (int i = 0; i < length; ++i)
            text += random() % 3 == 0 ? '\n' : static_cast<char>('a' + random() % 3);
        const std::size_t keep = random() % 8;
        ASSERT_EQ(journalTail(text, keep), baseline::trimmedText(text, keep))
            << "text \"" << text << "\" keep " << keep;
    }
}

TEST_F(JournalTest, TrimGivesTheSameFileAsTheBaseline) {
    const std::string shapes[] = {"clean", "blank lines", "no final feed", "few long lines"};
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape);
        std::string text;
        for (int i = 0; text.size() <= Journal::sizeLimit + 1000; ++i) {
            const std::size_t pad = shape == "few long lines" ? 5000 : 20 + i % 100;
            text += lineOf(event(std::to_string(i) + std::string(pad, 'x')));
            if (shape == "blank lines" && i % 5 == 0) text += '\n';
        }
        if (shape == "no final feed") text.pop_back();
        const auto ours = root.path() / "ours.jsonl";
        const auto theirs = root.path() / "theirs.jsonl";
        files::ensureDirectory(paths.supportDirectory());
        files::writeAtomically(paths.journalFile(), text);
        files::writeAtomically(theirs, text);
        journal.trim();
        baseline::trimFile(theirs, Journal::sizeLimit, Journal::keptLines);
        const auto trimmed = contents();
        const auto expected = files::readFile(theirs).value();
        EXPECT_TRUE(trimmed == expected) << trimmed.size() << " bytes instead of " << expected.size();
        // A file of fewer lines than are kept, all of them whole, is rewritten as it was.
        EXPECT_EQ(trimmed == text, shape == "few long lines");
    }
}

TEST_F(JournalTest, TrimLeavesASmallFileAlone) {
    files::ensureDirectory(paths.supportDirectory());
    files::writeAtomically(paths.journalFile(), "\n\na\n\n", 0600);
    journal.trim();
    EXPECT_EQ(contents(), "\n\na\n\n");
    EXPECT_EQ(modeOf(paths.journalFile()), 0600);
    Journal(SystemPaths(root.path() / "nowhere"), log).trim(); // no file: nothing happens
}

TEST_F(JournalTest, ReadEventsSkipsBlankAndUndecodableLines) {
    const auto first = event("první");
    const auto second = event("druhá");
    files::ensureDirectory(paths.supportDirectory());
    files::writeAtomically(paths.journalFile(),
                           "\n" + lineOf(first) + "nesmysl\n{\"message\":\"bez data\"}\n[]\n" +
                               "{\"date\":\"zítra\",\"message\":\"x\",\"isError\":false}\n\n" +
                               lineOf(second) + "{\"date\":\"2026-12-08T20:30:39Z\",\"mess");
    EXPECT_EQ(journal.readEvents(), (std::vector<HelperEvent>{first, second}));
    EXPECT_TRUE(Journal(SystemPaths(root.path() / "nowhere"), log).readEvents().empty());
}

// Each thread numbers its events; whatever the interleaving, every line must decode and each
// thread's events must appear in order with none missing after the oldest one kept. After a
// trim a thread that finished early may have no line left among the newest, so only an
// untrimmed file must hold every thread.
void checkWholeAndInOrder(const std::vector<std::string>& lines, int threads, int perThread,
                          bool trimmed = false) {
    std::map<int, std::vector<int>> seen;
    for (const auto& line : lines) {
        ASSERT_FALSE(line.empty());
        const auto e = Json::parse(line).get<HelperEvent>();
        const auto space = e.message.find(' ');
        seen[std::stoi(e.message.substr(1, space - 1))].push_back(std::stoi(e.message.substr(space + 1)));
    }
    if (trimmed) {
        ASSERT_FALSE(seen.empty());
        ASSERT_LE(static_cast<int>(seen.size()), threads);
    } else {
        ASSERT_EQ(static_cast<int>(seen.size()), threads);
    }
    for (const auto& [thread, numbers] : seen) {
        SCOPED_TRACE(thread);
        EXPECT_EQ(numbers.back(), perThread - 1);
        for (std::size_t i = 1; i < numbers.size(); ++i)
            ASSERT_EQ(numbers[i], numbers[i - 1] + 1);
    }
}

// appendAll must leave exactly what one append per event leaves, wherever the limit falls:
// the expected file is built the plain way, a line at a time, cut with the baseline.
TEST_F(JournalTest, AppendAllEndsLikeOneAppendEach) {
    struct Case {
        const char* name;
        std::size_t fillerBytes, fillerLines; // the journal before; no file when 0
        int events;
        std::size_t padding; // bytes added to each event's message
        bool untidy = false; // blank lines in the journal before, and no final line feed
    };
    const Case cases[] = {
        {"empty journal, stays small", 0, 0, 64, 500},
        {"passes the limit in the middle", Journal::sizeLimit - 3000, 2100, 64, 900},
        // 2000 short lines are far below the limit: after the one cut the rest is appended as is.
        {"short lines: one cut, then plain appends", Journal::sizeLimit - 1000, 6000, 300, 10},
        {"already past the limit", Journal::sizeLimit + 5000, 2100, 3, 100},
        {"more events than the kept lines", 0, 0, 2500, 150},
        {"a single event past the limit", Journal::sizeLimit - 10, 2100, 1, 50},
        {"blank lines and no final line feed before", Journal::sizeLimit - 2000, 2100, 40, 400, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(paths.journalFile());
        if (c.fillerBytes) writeFiller(paths.journalFile(), c.fillerBytes, c.fillerLines);
        if (c.untidy) {
            std::string text;
            std::size_t number = 0;
            for (const auto& line : linesOf(contents()))
                text += line + (++number % 5 == 0 ? "\n\n\n" : "\n");
            text.pop_back();
            files::writeAtomically(paths.journalFile(), text);
        }
        std::string expected = files::readFile(paths.journalFile()).value_or("");
        std::vector<HelperEvent> events;
        for (int i = 0; i < c.events; ++i) {
            events.push_back(
                event("událost " + std::to_string(i) + " " + std::string(c.padding, 'u'), i % 7 == 0));
            expected += lineOf(events.back());
            if (expected.size() > Journal::sizeLimit)
                expected = baseline::trimmedText(expected, Journal::keptLines);
        }
        const std::size_t logged = log.lines().size();
        journal.appendAll(events, false);

        const auto text = contents();
        EXPECT_TRUE(text == expected) << text.size() << " bytes instead of " << expected.size();
        EXPECT_EQ(linesOf(text).back() + "\n", lineOf(events.back()));
        EXPECT_EQ(log.lines().size() - logged, events.size());
        EXPECT_EQ(log.lines().back().text, events.back().messageEN.value_or(events.back().message));
        EXPECT_EQ(log.lines().back().level, events.back().isError ? LogLevel::error : LogLevel::notice);
    }
}

TEST_F(JournalTest, AppendAllOfNothingLeavesTheFileAlone) {
    journal.appendAll({}, false);
    EXPECT_FALSE(files::exists(paths.journalFile()));
    EXPECT_TRUE(log.lines().empty());
}

void appendConcurrently(Journal& journal, int threads, int perThread, std::size_t padding) {
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i)
                journal.append(event("t" + std::to_string(t) + " " + std::to_string(i) + " " +
                                     std::string(padding, 'p')),
                               false);
        });
    for (auto& worker : workers)
        worker.join();
}

TEST_F(JournalTest, ConcurrentAppendsKeepEveryLineWhole) {
    appendConcurrently(journal, 4, 250, 10);
    const auto lines = linesOf(contents());
    EXPECT_EQ(lines.size(), 1000u);
    checkWholeAndInOrder(lines, 4, 250);
}

TEST_F(JournalTest, ConcurrentAppendsAcrossTrimsLoseNothingRecent) {
    // About 200 bytes a line: 4000 lines pass the limit a few times.
    appendConcurrently(journal, 4, 1000, 50);
    const auto text = contents();
    const auto lines = linesOf(text);
    EXPECT_LT(lines.size(), 4000u);
    EXPECT_LE(text.size(), Journal::sizeLimit);
    checkWholeAndInOrder(lines, 4, 1000, true);
    EXPECT_EQ(modeOf(paths.journalFile()), 0644);
}

} // namespace
} // namespace qen
