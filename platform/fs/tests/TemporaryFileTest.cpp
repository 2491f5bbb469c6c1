// Files written aside and renamed into place: the temporary name beside the target is
// predictable, so whatever someone planted there must be replaced, never written through.

#include "platform/base/SystemError.h"
#include "platform/fs/Files.h"
#include "platform/fs/OwnedFile.h"
#include "testsupport/ScratchTools.h"

#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qen {
namespace {

namespace fs = std::filesystem;
using testing::readText;
using testing::ScratchDirectory;
using testing::writeText;

struct Planted {
    const char* name;
    std::function<void(const fs::path& victim, const fs::path& at)> plant;
};

const Planted planted[] = {
    {"nothing", [](const fs::path&, const fs::path&) {}},
    {"symbolicLink", [](const fs::path& victim, const fs::path& at) { fs::create_symlink(victim, at); }},
    {"danglingLink",
     [](const fs::path& victim, const fs::path& at) {
         fs::create_symlink(victim.parent_path() / "created-through-the-link", at);
     }},
    {"hardLink", [](const fs::path& victim, const fs::path& at) { fs::create_hard_link(victim, at); }},
    {"staleFile", [](const fs::path&, const fs::path& at) { writeText(at, "left by a crash, much longer"); }},
};

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return 0;
    return info.st_mode;
}

TEST(TemporaryFiles, OwnedFilesReplaceWhateverStandsAtTheirName) {
    for (const Planted& p : planted) {
        SCOPED_TRACE(p.name);
        ScratchDirectory scratch;
        const fs::path victim = scratch / "victim";
        writeText(victim, "untouched");
        ::chmod(victim.c_str(), 0644);
        const fs::path temporary = scratch / "hosts.qen.tmp";
        p.plant(victim, temporary);

        files::writeOwnedFile(temporary, "secret", 0600, ::geteuid(), ::getegid());

        EXPECT_EQ(readText(victim), "untouched");
        EXPECT_EQ(modeOf(victim) & 07777, 0644u);
        EXPECT_FALSE(fs::exists(scratch / "created-through-the-link"));
        EXPECT_TRUE(S_ISREG(modeOf(temporary)));
        EXPECT_EQ(modeOf(temporary) & 07777, 0600u);
        EXPECT_EQ(readText(temporary), "secret");
    }
}

TEST(TemporaryFiles, AtomicWritesReplaceWhateverStandsAtTheTemporaryName) {
    for (const Planted& p : planted) {
        SCOPED_TRACE(p.name);
        ScratchDirectory scratch;
        const fs::path victim = scratch / "victim";
        writeText(victim, "untouched");
        const fs::path target = scratch / "state.json";
        fs::path temporary = target;
        temporary += ".tmp-" + std::to_string(::getpid());
        p.plant(victim, temporary);

        files::writeAtomically(target, "{}", 0640);

        EXPECT_EQ(readText(victim), "untouched");
        EXPECT_FALSE(fs::exists(scratch / "created-through-the-link"));
        EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
        EXPECT_TRUE(S_ISREG(modeOf(target)));
        EXPECT_EQ(modeOf(target) & 07777, 0640u);
        EXPECT_EQ(readText(target), "{}");
    }
}

TEST(TemporaryFiles, AppendsNeverGoThroughALink) {
    ScratchDirectory scratch;
    const fs::path victim = scratch / "victim";
    writeText(victim, "untouched");
    fs::create_symlink(victim, scratch / "events.jsonl");
    try {
        files::appendToFile(scratch / "events.jsonl", "{}\n", 0600);
        ADD_FAILURE() << "appended";
    } catch (const SystemError& error) {
        EXPECT_EQ(error.code(), ELOOP);
    }
    EXPECT_EQ(readText(victim), "untouched");
}

TEST(TemporaryFiles, TheModeIsExactFromTheStartWhateverTheUmask) {
    ScratchDirectory scratch;
    const mode_t saved = ::umask(0077);
    UniqueFd fd = files::createFresh(scratch / "open", 0644);
    ::umask(saved);
    EXPECT_EQ(modeOf(scratch / "open") & 07777, 0644u);
}

TEST(TemporaryFiles, ADirectoryInTheWayIsAnError) {
    ScratchDirectory scratch;
    fs::create_directories(scratch / "busy" / "inside");
    try {
        files::writeOwnedFile(scratch / "busy", "x", 0600, ::geteuid(), ::getegid());
        ADD_FAILURE() << "written";
    } catch (const SystemError& error) {
        EXPECT_EQ(error.call(), "unlink");
        EXPECT_EQ(error.code(), EISDIR);
    }
}

} // namespace
} // namespace qen
