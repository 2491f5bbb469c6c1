#include "platform/net/NetworkChangeSource.h"

#include "platform/fs/Files.h"
#include "platform/base/SystemError.h"
#include "testsupport/NetprefsTestSupport.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

namespace qen {
namespace {

using netprefs_testing::runProgram;
using netprefs_testing::TempRoot;

// Counts the notifications the source delivers on its queue.
class Notifications {
  public:
    std::function<void()> callback(SerialQueue& queue) {
        return [this, &queue] {
            EXPECT_TRUE(queue.isCurrent());
            std::lock_guard lock(mutex_);
            ++count_;
            arrived_.notify_all();
        };
    }
    int count() {
        std::lock_guard lock(mutex_);
        return count_;
    }
    // True once more than `seen` notifications have arrived; gives up after a while
    // so that a missing notification fails the test instead of hanging it.
    bool waitBeyond(int seen) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, std::chrono::seconds(10), [&] { return count_ > seen; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    int count_ = 0;
};

// A network namespace of this test's own (guard-<pid>-<n>), deleted with the object.
class ScratchNamespace {
  public:
    ScratchNamespace() {
        static std::atomic<int> counter{0};
        name_ = "guard-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        if (runProgram({"/usr/sbin/ip", "netns", "add", name_}) != 0)
            throw std::runtime_error("ip netns add");
    }
    ~ScratchNamespace() { runProgram({"/usr/sbin/ip", "netns", "delete", name_}); }
    ScratchNamespace(const ScratchNamespace&) = delete;
    ScratchNamespace& operator=(const ScratchNamespace&) = delete;

    int ip(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), {"/usr/sbin/ip", "-n", name_});
        return runProgram(arguments);
    }
    // Builds `make()` with the calling thread inside the namespace.
    template <typename Make> auto inside(Make make) const {
        UniqueFd home(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
        UniqueFd target(::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC));
        if (!home || !target || ::setns(target.get(), CLONE_NEWNET) != 0) throw std::runtime_error("setns");
        struct Return {
            int fd;
            ~Return() { ::setns(fd, CLONE_NEWNET); }
        } back{home.get()};
        return make();
    }

  private:
    std::string name_;
};

class NetworkChangeSourceTest : public ::testing::Test {
  protected:
    std::filesystem::path store() const { return root.paths().preferencesStore(); }
    std::unique_ptr<NetworkChangeSource> watch() {
        return std::make_unique<NetworkChangeSource>(store(), queue, notifications.callback(queue));
    }

    TempRoot root;
    SerialQueue queue{"guard.test"};
    Notifications notifications;
};

TEST_F(NetworkChangeSourceTest, ReportsALinkCreatedInItsNamespace) {
    ScratchNamespace space;
    auto source = space.inside([&] { return watch(); });
    const int before = notifications.count();
    ASSERT_EQ(space.ip({"link", "add", "gveth0", "type", "veth", "peer", "name", "gveth1"}), 0);
    EXPECT_TRUE(notifications.waitBeyond(before));

    const int afterAdd = notifications.count();
    ASSERT_EQ(space.ip({"link", "delete", "gveth0"}), 0);
    EXPECT_TRUE(notifications.waitBeyond(afterAdd));
}

TEST_F(NetworkChangeSourceTest, ReportsTheStoreReplacedByARename) {
    files::ensureDirectory(store().parent_path());
    files::writeAtomically(store(), "{}");
    auto source = watch();
    const int before = notifications.count();
    // What a commit does: write aside, then rename over the store.
    files::writeAtomically(store(), R"({"CurrentSet": "/Sets/A"})");
    EXPECT_TRUE(notifications.waitBeyond(before));

    const int afterRename = notifications.count();
    std::filesystem::remove(store());
    EXPECT_TRUE(notifications.waitBeyond(afterRename));
}

TEST_F(NetworkChangeSourceTest, WatchesAStoreThatDoesNotExistYet) {
    ASSERT_FALSE(files::exists(store().parent_path()));
    auto source = watch();
    EXPECT_TRUE(files::exists(store().parent_path()));
    files::writeAtomically(store(), "{}");
    EXPECT_TRUE(notifications.waitBeyond(0));
}

TEST_F(NetworkChangeSourceTest, FailsWhenTheStoreDirectoryCannotBeMade) {
    // A regular file where the directory should be.
    files::ensureDirectory(root.path() / "etc");
    files::writeAtomically(store().parent_path(), "not a directory");
    EXPECT_THROW(watch(), SystemError);
}

} // namespace
} // namespace qen
