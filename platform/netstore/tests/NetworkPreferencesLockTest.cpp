#include "platform/netstore/NetworkPreferences.h"
#include "testsupport/NetprefsTestSupport.h"

#include <cstdio>
#include <ctime>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>

namespace qen {
namespace {

using namespace netprefs_testing;

// A second process takes the lock, waits for the word, then writes a newer store
// and lets go. Only async-signal-safe calls run in the child.
pid_t holdLockInChild(const std::string& lockPath, const std::string& storePath, int readyWrite, int goRead) {
    pid_t child = ::fork();
    if (child != 0) return child;
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    if (::write(readyWrite, "L", 1) != 1) ::_exit(1);
    char word;
    if (::read(goRead, &word, 1) != 1) ::_exit(1);
    timespec pause{0, 200'000'000};
    ::nanosleep(&pause, nullptr);
    static const char newer[] =
        R"({"CurrentSet": "/Sets/S", "Sets": {"S": {"UserDefinedName": "Written by the holder"}}})";
    std::string temporary = storePath + ".holder";
    int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || ::write(out, newer, sizeof newer - 1) != static_cast<ssize_t>(sizeof newer - 1))
        ::_exit(1);
    ::fsync(out);
    ::close(out);
    if (::rename(temporary.c_str(), storePath.c_str()) != 0) ::_exit(1);
    ::_exit(0); // the lock goes with the process
}

TEST(NetworkPreferencesLock, WaitsForAnotherProcessAndThenReadsWhatItCommitted) {
    TempRoot root;
    auto factory = makeFactory(root, {});
    files::ensureDirectory(root.lockFile().parent_path());
    auto preferences = factory.create("test");
    ASSERT_TRUE(preferences);
    EXPECT_EQ(preferences->copyCurrentSet()->name(), "Automatic"); // no store yet: the fresh set

    int ready[2];
    int go[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    UniqueFd readyRead(ready[0]), readyWrite(ready[1]), goRead(go[0]), goWrite(go[1]);
    pid_t child =
        holdLockInChild(root.lockFile().string(), root.store().string(), readyWrite.get(), goRead.get());
    ASSERT_GT(child, 0);
    char word;
    ASSERT_EQ(::read(readyRead.get(), &word, 1), 1);

    EXPECT_FALSE(preferences->lock(false));
    EXPECT_EQ(preferences->lastError().code, static_cast<int>(PreferencesStatus::prefsBusy));

    ASSERT_EQ(::write(goWrite.get(), "G", 1), 1);
    ASSERT_TRUE(preferences->lock(true)) << preferences->lastError().text;
    // Had the lock not waited, the holder would not have written the store yet.
    auto set = preferences->copyCurrentSet();
    ASSERT_TRUE(set);
    EXPECT_EQ(set->name(), "Written by the holder");

    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace
} // namespace qen
