#include "diag/TraceTable.h"

#include <gtest/gtest.h>
#include <string>

namespace qen {
namespace {

// stopJob may name anything; only traces of this run are remembered, and of those that
// ended only the last ones, so the table stays small whatever arrives.
TEST(TraceTable, KeepsOnlyTracesOfThisRunAndABoundedNumberOfEndedOnes) {
    TraceTable table;
    for (int i = 0; i < 200'000; ++i)
        table.cancel("stop-" + std::to_string(i));
    EXPECT_EQ(table.known(), 0u);
    EXPECT_FALSE(table.cancelled("stop-1"));

    for (int i = 0; i < 3 * static_cast<int>(TraceTable::rememberedEnded); ++i) {
        const std::string id = "trace-" + std::to_string(i);
        ASSERT_TRUE(table.start(id, 1000));
        table.end(id, 1000);
    }
    EXPECT_EQ(table.known(), TraceTable::rememberedEnded);
    EXPECT_EQ(table.running(), 0u);

    // A remembered trace keeps its mark: started again with its ID, it stops at once.
    const std::string recent = "trace-" + std::to_string(3 * TraceTable::rememberedEnded - 1);
    table.cancel(recent);
    ASSERT_TRUE(table.start(recent, 1000));
    EXPECT_TRUE(table.cancelled(recent));
    table.end(recent, 1000);
    EXPECT_FALSE(table.cancelled("trace-0")) << "forgotten long ago";
}

TEST(TraceTable, BudgetsPerUserAndInAll) {
    TraceTable table;
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(table.start("a" + std::to_string(i), 1000));
    EXPECT_FALSE(table.start("a8", 1000));
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(table.start("b" + std::to_string(i), 0));
    EXPECT_FALSE(table.start("c0", 1001)) << "16 in all";
    {
        // The handle the runner gives a trace thread ends its count when it goes.
        auto shared = std::make_shared<TraceTable>();
        ASSERT_TRUE(shared->start("x", 7));
        { TraceTable::Running running(shared, "x", 7); }
        EXPECT_EQ(shared->running(), 0u);
    }
    table.end("a0", 1000);
    EXPECT_TRUE(table.start("c0", 1001));
    EXPECT_FALSE(table.start("a9", 1000)) << "16 in all again";
}

} // namespace
} // namespace qen
