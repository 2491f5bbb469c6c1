#include "platform/netstore/NetworkPreferences.h"
#include "platform/netstore/StoreFactory.h"
#include "platform/process/Process.h"
#include "testsupport/NetprefsTestSupport.h"
#include "testsupport/OpenWatch.h"
#include "testsupport/PreferencesErrorAssertion.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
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

    EXPECT_TRUE(throwsPreferencesError([&] { preferences->lock(false); }, PreferencesStatus::prefsBusy));

    ASSERT_EQ(::write(goWrite.get(), "G", 1), 1);
    preferences->lock(true);
    // Had the lock not waited, the holder would not have written the store yet.
    auto set = preferences->copyCurrentSet();
    ASSERT_TRUE(set);
    EXPECT_EQ(set->name(), "Written by the holder");

    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The lock reads the store file again only when it is no longer the one the reference read:
// one read per transaction when nobody else wrote, and another writer's change seen whenever
// there was one (a new file put in place, or the file rewritten where it stands).
TEST(NetworkPreferencesLock, TheStoreFileIsReadAgainOnlyWhenAnotherWriterChangedIt) {
    auto store = [](const char* name) {
        return std::string(R"({"CurrentSet": "/Sets/S", "Sets": {"S": {"UserDefinedName": ")") + name +
               "\"}}}";
    };
    struct Case {
        const char* name;
        std::function<void(const TempRoot&)> change;
        const char* seen;
    };
    const Case cases[] = {
        {"nobody wrote", [](const TempRoot&) {}, "First"},
        {"replaced by another writer", [&](const TempRoot& root) { root.writeStore(store("Replaced")); },
         "Replaced"},
        {"rewritten in place",
         [&](const TempRoot& root) {
             std::ofstream(root.store(), std::ios::trunc) << store("Rewritten in place");
         },
         "Rewritten in place"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempRoot root;
        root.writeStore(store("First"));
        auto factory = makeFactory(root, {});
        auto preferences = factory.create("test");
        ASSERT_TRUE(preferences);
        testing::OpenWatch watch(root.store());
        c.change(root);
        watch.opened(); // the change's own writes
        preferences->lock(true);
        EXPECT_EQ(preferences->copyCurrentSet()->name(), c.seen);
        if (std::string_view(c.seen) == "First") {
            EXPECT_FALSE(watch.opened());
        }
        // Its own commit it knows without reading it back.
        preferences->copyCurrentSet()->setName("Mine");
        preferences->commitChanges();
        preferences->unlock();
        testing::OpenWatch afterCommit(root.store());
        preferences->lock(true);
        EXPECT_FALSE(afterCommit.opened());
        EXPECT_EQ(preferences->copyCurrentSet()->name(), "Mine");
    }
}

// `flock -n` on the lock file as an unprivileged user (nobody), as any local user could
// try it: 0 when that user got the lock, 66 when it could not even open the file.
int lockAsNobody(const std::filesystem::path& lockFile) {
    Process::Options options; // the refusal text goes to the null device
    Process attacker = Process::spawn("/usr/bin/setpriv",
                                      {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/flock",
                                       "-n", "-E", "75", lockFile.string(), "/bin/true"},
                                      options);
    return attacker.wait();
}

TEST(NetworkPreferencesLock, AnotherUserCannotTakeTheLock) {
    struct Case {
        const char* name;
        bool leftByAnOlderHelper; // a lock file that already exists, readable for all
    };
    for (const Case c : {Case{"created", false}, Case{"leftOpenToAll", true}}) {
        SCOPED_TRACE(c.name);
        TempRoot root;
        // Every directory on the way may be searched by anyone, so only the file's own mode stops the user.
        std::filesystem::permissions(root.path(), std::filesystem::perms(0755));
        files::ensureDirectory(root.lockFile().parent_path(), 0755);
        if (c.leftByAnOlderHelper) {
            UniqueFd old(::open(root.lockFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
            ASSERT_TRUE(old);
            ASSERT_EQ(::fchmod(old.get(), 0644), 0);
            ASSERT_EQ(lockAsNobody(root.lockFile()), 0) << "the attack works on such a file";
        }
        auto factory = makeFactory(root, {});
        auto preferences = factory.create("test");
        ASSERT_TRUE(preferences);
        preferences->lock(true);
        preferences->unlock();

        struct stat info {};
        ASSERT_EQ(::stat(root.lockFile().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(lockAsNobody(root.lockFile()), 66) << "cannot open it";
        // So nothing stands between the next configuration change and the lock.
        preferences->lock(false);
    }
}

// Both places that take the store's lock, a reference's lock and the start-up recovery of
// an unfinished NetworkManager transaction, take it the same way: a lock file left open to
// all is repaired, a symbolic link is never followed, anything but a regular file is refused.
TEST(NetworkPreferencesLock, EveryHolderTakesTheLockTheSameWay) {
    struct Holder {
        const char* name;
        // Takes the lock and lets it go; the error's text, or empty.
        std::function<std::string(const TempRoot&)> takeLock;
    };
    const Holder holders[] = {
        {"reference",
         [](const TempRoot& root) -> std::string {
             auto factory = makeFactory(root, {});
             try {
                 auto preferences = factory.create("test");
                 preferences->lock(true);
                 preferences->unlock();
             } catch (const PreferencesError& error) {
                 return error.what();
             }
             return "";
         }},
        {"recovery",
         [](const TempRoot& root) -> std::string {
             // A record to undo, and no NetworkManager: the lock is taken before it is asked for.
             files::ensureDirectory(root.paths().supportDirectory());
             files::writeAtomically(root.paths().supportDirectory() / "nm-transaction.json",
                                    R"({"checkpoint": "", "before": [], "added": []})");
             StoreOptions options;
             options.busAddress = "unix:path=" + (root.path() / "no-bus").string();
             auto store = openStore(StoreKind::networkManager, root.paths(), options);
             try {
                 store->recover();
             } catch (const PreferencesError& error) {
                 return error.what();
             }
             return "";
         }},
    };
    for (const auto& holder : holders) {
        SCOPED_TRACE(holder.name);
        {
            TempRoot root;
            files::ensureDirectory(root.lockFile().parent_path());
            UniqueFd old(::open(root.lockFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
            ASSERT_EQ(::fchmod(old.get(), 0644), 0);
            holder.takeLock(root);
            struct stat info {};
            ASSERT_EQ(::stat(root.lockFile().c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, 0600u) << "left open to all";
        }
        {
            TempRoot root;
            files::ensureDirectory(root.lockFile().parent_path());
            const auto target = root.path() / "elsewhere";
            files::writeAtomically(target, "someone's file", 0644);
            std::filesystem::create_symlink(target, root.lockFile());
            EXPECT_EQ(holder.takeLock(root), "Too many levels of symbolic links");
            struct stat info {};
            ASSERT_EQ(::stat(target.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, 0644u) << "the link's target was touched";
        }
        {
            TempRoot root;
            std::filesystem::create_directories(root.lockFile());
            EXPECT_EQ(holder.takeLock(root), "Is a directory");
        }
        {
            TempRoot root;
            files::ensureDirectory(root.lockFile().parent_path());
            ASSERT_EQ(::mkfifo(root.lockFile().c_str(), 0600), 0);
            EXPECT_EQ(holder.takeLock(root), "Invalid argument") << "a FIFO";
        }
    }
}

} // namespace
} // namespace qen
