#include "platform/transport/SerialQueue.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace qen {
namespace {

using namespace std::chrono_literals;

TEST(SerialQueue, RunsTasksInSubmissionOrderOnOneThread) {
    SerialQueue queue("test.order");
    std::vector<int> order;
    std::thread::id seen;
    for (int i = 0; i < 100; ++i)
        queue.async([&, i] {
            if (i == 0) seen = std::this_thread::get_id();
            EXPECT_EQ(std::this_thread::get_id(), seen);
            order.push_back(i);
        });
    queue.sync([] {});
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[i], i);
}

TEST(SerialQueue, SyncReturnsValuesRethrowsAndRunsInlineOnItsOwnThread) {
    SerialQueue queue("test.sync");
    EXPECT_EQ(queue.sync([] { return 42; }), 42);
    EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("x"); }), std::runtime_error);
    EXPECT_EQ(queue.sync([&] { return queue.sync([] { return 7; }); }), 7);
}

TEST(SerialQueue, DelayedTasksRunInDueOrderAfterTheirDelay) {
    SerialQueue queue("test.after");
    std::vector<int> order;
    auto start = SerialQueue::Clock::now();
    SerialQueue::Clock::time_point ranAt;
    std::atomic<bool> done{false};
    queue.asyncAfter(60ms, [&] {
        order.push_back(2);
        ranAt = SerialQueue::Clock::now();
        done = true;
    });
    queue.asyncAfter(20ms, [&] { order.push_back(1); });
    queue.async([&] { order.push_back(0); });
    while (!done)
        std::this_thread::sleep_for(5ms);
    queue.sync([] {});
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_GE(ranAt - start, 60ms);
}

// Counts the tasks inside the queue at once; a serial queue never has more than one.
class Occupancy {
  public:
    void enter() {
        int now = ++inside_;
        int seen = most_.load();
        while (now > seen && !most_.compare_exchange_weak(seen, now)) {
        }
    }
    void leave() { --inside_; }
    int most() const { return most_; }

  private:
    std::atomic<int> inside_{0};
    std::atomic<int> most_{0};
};

TEST(SerialQueueSync, OnAnIdleQueueRunsOnTheCallersThreadAndIsCurrentThere) {
    SerialQueue queue("test.inline");
    EXPECT_FALSE(queue.isCurrent());
    const auto caller = std::this_thread::get_id();
    auto [ranOn, current] =
        queue.sync([&] { return std::pair(std::this_thread::get_id(), queue.isCurrent()); });
    EXPECT_EQ(ranOn, caller);
    EXPECT_TRUE(current);
    EXPECT_FALSE(queue.isCurrent());
    // On the queue's own thread isCurrent holds as well, and only for that queue.
    SerialQueue other("test.other");
    std::promise<std::pair<bool, bool>> seen;
    queue.async([&] { seen.set_value({queue.isCurrent(), other.isCurrent()}); });
    EXPECT_EQ(seen.get_future().get(), std::pair(true, false));
}

TEST(SerialQueueSync, TasksSubmittedWhileACallerHoldsTheQueueWaitAndRunAfterItInOrder) {
    SerialQueue queue("test.hold");
    std::mutex lock;
    std::vector<std::string> order;
    auto record = [&](std::string entry) {
        std::lock_guard guard(lock);
        order.push_back(std::move(entry));
    };
    std::promise<void> holding;
    std::promise<void> submitted;
    std::thread submitter([&] {
        holding.get_future().wait();
        for (int i = 0; i < 3; ++i)
            queue.async([&, i] { record("async " + std::to_string(i)); });
        submitted.set_value();
        queue.sync([&] { record("second sync"); });
    });
    queue.sync([&] {
        holding.set_value();
        submitted.get_future().wait();
        // Give the queue's thread every chance to run what was submitted, wrongly.
        std::this_thread::sleep_for(50ms);
        record("held");
    });
    submitter.join();
    EXPECT_EQ(order, (std::vector<std::string>{"held", "async 0", "async 1", "async 2", "second sync"}));
}

TEST(SerialQueueSync, ConcurrentSubmittersNeverOverlapAndKeepTheirOwnOrder) {
    SerialQueue queue("test.many");
    Occupancy occupancy;
    constexpr int submitters = 4;
    constexpr int perSubmitter = 2000;
    std::vector<std::vector<int>> seen(submitters);
    std::vector<std::thread> threads;
    for (int s = 0; s < submitters; ++s)
        threads.emplace_back([&, s] {
            for (int i = 0; i < perSubmitter; ++i) {
                auto task = [&, s, i] {
                    occupancy.enter();
                    seen[s].push_back(i); // only ever touched inside the queue
                    occupancy.leave();
                };
                // Even submitters mix both paths; odd ones only wait for their answers.
                if (s % 2 == 0 && i % 3 != 0)
                    queue.async(task);
                else
                    queue.sync(task);
            }
        });
    for (auto& thread : threads)
        thread.join();
    queue.sync([] {});
    EXPECT_EQ(occupancy.most(), 1);
    for (int s = 0; s < submitters; ++s) {
        ASSERT_EQ(seen[s].size(), size_t(perSubmitter)) << "submitter " << s;
        for (int i = 0; i < perSubmitter; ++i)
            ASSERT_EQ(seen[s][i], i) << "submitter " << s;
    }
}

TEST(SerialQueueSync, NestedSyncInsideAHeldQueueRunsInline) {
    SerialQueue queue("test.nested");
    // From a caller holding the queue, and from the queue's own thread.
    EXPECT_EQ(queue.sync([&] { return queue.sync([&] { return queue.sync([] { return 3; }); }); }), 3);
    std::promise<int> fromQueue;
    queue.async([&] { fromQueue.set_value(queue.sync([] { return 4; })); });
    EXPECT_EQ(fromQueue.get_future().get(), 4);
}

TEST(SerialQueueSync, AnExceptionReachesTheCallerAndReleasesTheQueue) {
    SerialQueue queue("test.throw");
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("inline"); }), std::runtime_error);
    std::promise<bool> ran;
    queue.async([&] { ran.set_value(true); });
    EXPECT_TRUE(ran.get_future().get());
    EXPECT_FALSE(queue.isCurrent());
    // The same through the queue's thread, while another caller holds the queue.
    std::promise<void> holding;
    std::promise<void> finish;
    std::thread holder([&] {
        queue.sync([&] {
            holding.set_value();
            finish.get_future().wait();
        });
    });
    holding.get_future().wait();
    auto waiting = std::async(std::launch::async,
                              [&] { return queue.sync([]() -> int { throw std::logic_error("queued"); }); });
    finish.set_value();
    EXPECT_THROW(waiting.get(), std::logic_error);
    holder.join();
}

TEST(SerialQueueSync, DelayedTasksWaitForAHolderAndDoNotHoldUpAnIdleQueue) {
    SerialQueue queue("test.timers");
    std::atomic<bool> holderDone{false};
    std::atomic<bool> delayedRanDuringHold{false};
    std::promise<void> delayedRan;
    queue.asyncAfter(10ms, [&] {
        delayedRanDuringHold = !holderDone;
        delayedRan.set_value();
    });
    queue.sync([&] {
        std::this_thread::sleep_for(60ms); // the delayed task falls due meanwhile
        holderDone = true;
    });
    delayedRan.get_future().wait();
    EXPECT_FALSE(delayedRanDuringHold);

    // A timer far in the future leaves the queue idle for a caller. (A fresh queue: one
    // whose thread has just run a task may not yet have let go of it.)
    SerialQueue fresh("test.timers2");
    std::atomic<bool> late{false};
    fresh.asyncAfter(1h, [&] { late = true; });
    EXPECT_EQ(fresh.sync([] { return std::this_thread::get_id(); }), std::this_thread::get_id());
    EXPECT_FALSE(late);
}

} // namespace
} // namespace qen
