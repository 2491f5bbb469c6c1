#include "platform/net/NetworkChangeSource.h"

#include "platform/base/SystemError.h"
#include "platform/fs/Files.h"
#include "testsupport/NetprefsTestSupport.h"
#include "testsupport/ScratchNamespace.h"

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
    testing::ScratchNamespace space("guard");
    auto source = space.inside([&] { return watch(); });
    const int before = notifications.count();
    space.ip({"link", "add", "gveth0", "type", "veth", "peer", "name", "gveth1"});
    EXPECT_TRUE(notifications.waitBeyond(before));

    const int afterAdd = notifications.count();
    space.ip({"link", "delete", "gveth0"});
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
