#include "platform/transport/SerialQueue.h"

#include <atomic>
#include <gtest/gtest.h>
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

} // namespace
} // namespace qen
