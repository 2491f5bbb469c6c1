#include "system/HostsWriter.h"

#include "platform/base/SystemError.h"
#include "protocol/Bilingual.h"
#include "testsupport/ScratchTools.h"

#include <cstdlib>
#include <ctime>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qen {

static void PrintTo(const LogDetail& detail, std::ostream* out) {
    *out << detail.label << " = " << detail.value;
}

namespace {

namespace fs = std::filesystem;
using testing::readText;
using testing::writeText;

const std::string minus = "\u2212";
const std::string original = "127.0.0.1 localhost\n10.0.0.1 printer\n";
const std::string changed = "127.0.0.1 localhost\n10.0.0.1 scanner\n";

// 8 December 2026, 21:40:05 UTC.
const auto someTime = std::chrono::system_clock::from_time_t(1796766005);

class HostsWriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Backup names are local time; pin the zone so they are known.
        const char* zone = std::getenv("TZ");
        savedZone = zone ? std::optional<std::string>(zone) : std::nullopt;
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
        fs::create_directories(paths.under("/etc"));
        writeText(paths.hostsFile(), original);
    }
    void TearDown() override {
        if (savedZone)
            ::setenv("TZ", savedZone->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
        setCurrentLanguage(AppLanguage::en);
    }

    // DNS cache tools that note each call in a log; without this the default (absent) tools stay.
    void installFlushTools(const std::string& exitStatus = "0") {
        auto log = (scratch / "flush.log").string();
        tools.set("resolvectl",
                  testing::writeScript(scratch / "tools", "resolvectl",
                                       "echo \"resolvectl $*\" >> '" + log + "'\nexit " + exitStatus));
        tools.set("nscd", testing::writeScript(scratch / "tools", "nscd",
                                               "echo \"nscd $*\" >> '" + log + "'\nexit " + exitStatus));
    }
    std::string flushLog() const { return readText(scratch / "flush.log"); }

    HostsWriter writer() {
        return HostsWriter(paths, tools, [this] { return now; });
    }
    fs::path backupDirectory() const { return paths.supportDirectory() / "hosts-backups"; }
    std::vector<std::string> backupNames() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(backupDirectory()))
            names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    testing::ScratchDirectory scratch;
    SystemPaths paths{scratch / "root"};
    ToolPaths tools = [] {
        ToolPaths absent;
        for (const auto& name : ToolPaths::names())
            absent.set(name, "/nonexistent/" + name);
        return absent;
    }();
    std::chrono::system_clock::time_point now = someTime;
    std::optional<std::string> savedZone;
};

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

TEST_F(HostsWriterTest, ChangingWriteReplacesTheFileKeepsABackupAndFlushes) {
    installFlushTools();
    // A leftover temporary file of someone else's, with the wrong mode and owner: the
    // new file must still come out 0644 and root's.
    writeText(paths.hostsTemporaryFile(), "stale");
    ASSERT_EQ(::chown(paths.hostsTemporaryFile().c_str(), 1234, 1234), 0);
    ::chmod(paths.hostsTemporaryFile().c_str(), 0600);

    Details details = writer().writeHosts(changed);

    const fs::path backup = backupDirectory() / "hosts-2026-12-08T214005";
    EXPECT_EQ(details, (Details{{"Added lines", "1"},
                                {"Removed lines", "1"},
                                {"+", "10.0.0.1 scanner"},
                                {minus, "10.0.0.1 printer"},
                                {"Backup", backup.string()},
                                {"DNS cache", "flushed (resolvectl, nscd)"}}));
    EXPECT_EQ(readText(paths.hostsFile()), changed);
    struct stat info {};
    ASSERT_EQ(::stat(paths.hostsFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_gid, 0u);
    EXPECT_FALSE(fs::exists(paths.hostsTemporaryFile()));
    EXPECT_EQ(readText(backup), original);
    EXPECT_EQ(modeOf(backup), 0644u);
    EXPECT_EQ(modeOf(backupDirectory()), 0755u);
    EXPECT_EQ(flushLog(), "resolvectl flush-caches\nnscd -i hosts\n");
}

TEST_F(HostsWriterTest, RowsAreInTheCurrentLanguage) {
    setCurrentLanguage(AppLanguage::cs);
    Details details = writer().writeHosts(changed);
    ASSERT_EQ(details.size(), 6u);
    EXPECT_EQ(details[0].label, "Přidané řádky");
    EXPECT_EQ(details[4].label, "Záloha");
    EXPECT_EQ(details[5], (LogDetail{"DNS cache", "nevyprázdněna (žádný nástroj)"})); // no tool here
    EXPECT_EQ(writer().writeHosts(changed), (Details{{"Změny", "žádné"}}));
}

TEST_F(HostsWriterTest, UnchangedTextTouchesNothing) {
    installFlushTools();
    EXPECT_EQ(writer().writeHosts(original), (Details{{"Changes", "none"}}));
    EXPECT_FALSE(fs::exists(backupDirectory()));
    EXPECT_FALSE(fs::exists(paths.hostsTemporaryFile()));
    EXPECT_FALSE(fs::exists(scratch / "flush.log"));
}

TEST_F(HostsWriterTest, InvalidTextTouchesNothing) {
    try {
        writer().writeHosts("10.0.0.1 printer\n");
        FAIL() << "accepted";
    } catch (const HelperError& error) {
        EXPECT_EQ(
            error.message(),
            "The “127.0.0.1 localhost” entry is missing – the system behaves unpredictably without it.");
    }
    EXPECT_EQ(readText(paths.hostsFile()), original);
    EXPECT_FALSE(fs::exists(backupDirectory()));
    EXPECT_FALSE(fs::exists(paths.hostsTemporaryFile()));
}

TEST_F(HostsWriterTest, MissingHostsFileCountsAsEmpty) {
    fs::remove(paths.hostsFile());
    Details details = writer().writeHosts(changed);
    EXPECT_EQ(details[0], (LogDetail{"Added lines", "2"}));
    EXPECT_EQ(details[1], (LogDetail{"Removed lines", "0"}));
    EXPECT_EQ(readText(backupDirectory() / "hosts-2026-12-08T214005"), "");
    EXPECT_EQ(readText(paths.hostsFile()), changed);
}

TEST_F(HostsWriterTest, BytesThatAreNotUTF8AreBackedUpAsTheyAre) {
    const std::string odd = "127.0.0.1 localhost\n# caf\xE9\n";
    writeText(paths.hostsFile(), odd);
    Details details = writer().writeHosts(changed);
    EXPECT_EQ(readText(backupDirectory() / "hosts-2026-12-08T214005"), odd);
    EXPECT_EQ(details[1], (LogDetail{"Removed lines", "1"}));
    EXPECT_EQ(details[3], (LogDetail{minus, "# caf\uFFFD"}));
}

TEST_F(HostsWriterTest, TwoWritesInOneSecondKeepOneBackupOfTheSecondsOldContent) {
    writer().writeHosts(changed);
    writer().writeHosts(original + "10.0.0.9 third\n");
    EXPECT_EQ(backupNames(), std::vector<std::string>{"hosts-2026-12-08T214005"});
    EXPECT_EQ(readText(backupDirectory() / "hosts-2026-12-08T214005"), changed);
}

TEST_F(HostsWriterTest, ThirtyBackupsRemain) {
    for (int i = 0; i <= 30; ++i) {
        now = someTime + std::chrono::seconds(i);
        writer().writeHosts(original + "10.0.0.2 host" + std::to_string(i) + "\n");
    }
    auto names = backupNames();
    ASSERT_EQ(names.size(), 30u);
    EXPECT_EQ(names.front(), "hosts-2026-12-08T214006"); // the first one is gone
    EXPECT_EQ(names.back(), "hosts-2026-12-08T214035");

    // Only "hosts-" names count; the others are left alone.
    writeText(backupDirectory() / "README", "mine");
    now += std::chrono::seconds(1);
    writer().writeHosts(changed);
    names = backupNames();
    EXPECT_EQ(names.size(), 31u);
    EXPECT_EQ(names.front(), "README");
    EXPECT_EQ(names[1], "hosts-2026-12-08T214007");
}

TEST_F(HostsWriterTest, FailedRenameRemovesTheTemporaryFile) {
    // A directory in place of the hosts file cannot be renamed over.
    fs::remove(paths.hostsFile());
    writeText(paths.hostsFile() / "keep", "x");
    setCurrentLanguage(AppLanguage::cs);
    try {
        writer().writeHosts(changed);
        FAIL() << "no error";
    } catch (const HelperError& error) {
        EXPECT_EQ(error.message(), "Zápis /etc/hosts selhal: " + errorText(EISDIR));
    }
    EXPECT_FALSE(fs::exists(paths.hostsTemporaryFile()));
    EXPECT_EQ(readText(paths.hostsFile() / "keep"), "x");
}

TEST_F(HostsWriterTest, FailedBackupLeavesTheHostsFileAlone) {
    fs::create_directories(paths.supportDirectory());
    writeText(backupDirectory(), "a file where the directory belongs");
    EXPECT_THROW(writer().writeHosts(changed), SystemError);
    EXPECT_EQ(readText(paths.hostsFile()), original);
    EXPECT_FALSE(fs::exists(paths.hostsTemporaryFile()));
}

TEST_F(HostsWriterTest, FailedTemporaryFileLeavesTheHostsFileAlone) {
    fs::create_directories(paths.hostsTemporaryFile());
    EXPECT_THROW(writer().writeHosts(changed), SystemError);
    EXPECT_EQ(readText(paths.hostsFile()), original);
}

// The row names the tools that ran, whatever they answered, in both languages.
TEST_F(HostsWriterTest, DNSCacheRowNamesTheToolsThatRan) {
    struct Case {
        const char* name;
        std::function<void()> tools;
        const char* en;
        const char* cs;
    } cases[] = {
        {"none installed", [] {}, "not flushed (no tool)", "nevyprázdněna (žádný nástroj)"},
        {"both", [&] { installFlushTools(); }, "flushed (resolvectl, nscd)",
         "vyprázdněna (resolvectl, nscd)"},
        {"both failing", [&] { installFlushTools("1"); }, "flushed (resolvectl, nscd)",
         "vyprázdněna (resolvectl, nscd)"},
        {"nscd only",
         [&] {
             installFlushTools();
             tools.set("resolvectl", "/nonexistent/resolvectl");
         },
         "flushed (nscd)", "vyprázdněna (nscd)"},
        {"resolvectl only, nscd present but not executable",
         [&] {
             installFlushTools();
             writeText(scratch / "tools" / "nscd-text", "not a program");
             tools.set("nscd", (scratch / "tools" / "nscd-text").string());
         },
         "flushed (resolvectl)", "vyprázdněna (resolvectl)"},
    };
    for (const auto& c : cases) {
        for (AppLanguage language : {AppLanguage::en, AppLanguage::cs}) {
            setCurrentLanguage(language);
            c.tools();
            // Each write must change the file, so the cases alternate between two texts.
            const bool isOriginal = readText(paths.hostsFile()) == original;
            Details details = writer().writeHosts(isOriginal ? changed : original);
            EXPECT_EQ(details.back(), (LogDetail{"DNS cache", language == AppLanguage::en ? c.en : c.cs}))
                << c.name;
        }
    }
}

TEST_F(HostsWriterTest, FailingOrMissingCacheToolsAreIgnored) {
    EXPECT_EQ(writer().writeHosts(changed).back().label, "DNS cache"); // tools absent
    installFlushTools("1");
    EXPECT_NO_THROW(writer().writeHosts(original));
    EXPECT_EQ(flushLog(), "resolvectl flush-caches\nnscd -i hosts\n");
    EXPECT_EQ(readText(paths.hostsFile()), original);
}

TEST(HostsWriterBackupName, LocalTime) {
    const char* zone = std::getenv("TZ");
    std::optional<std::string> saved = zone ? std::optional<std::string>(zone) : std::nullopt;
    ::setenv("TZ", "CET-1", 1);
    ::tzset();
    EXPECT_EQ(HostsWriter::backupName(someTime), "hosts-2026-12-08T224005");
    if (saved)
        ::setenv("TZ", saved->c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

} // namespace
} // namespace qen
