#include "platform/transport/RefusalLog.h"

#include <gtest/gtest.h>

namespace qen {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> texts(const CapturingLog& log) {
    std::vector<std::string> lines;
    for (const auto& line : log.lines())
        lines.push_back(line.text);
    return lines;
}

// A user who connects in a loop: one full line, then one count a minute, while another
// user's first refusal is still logged in full.
TEST(RefusalLog, LogsEachUsersFirstRefusalThenACountPerMinute) {
    CapturingLog log;
    RefusalLog refusals(log);
    const auto start = RefusalLog::Clock::time_point{} + 1h;
    for (int i = 0; i < 100; ++i)
        refusals.refused(1000, "refused #" + std::to_string(i), start + i * 100ms);
    refusals.refused(1001, "other user", start + 20s);
    EXPECT_EQ(texts(log), (std::vector<std::string>{"refused #0", "other user"}));

    EXPECT_EQ(refusals.flush(start + 30s), start + 60s); // a count waits for the end of the minute
    EXPECT_EQ(log.lines().size(), 2u);
    EXPECT_FALSE(refusals.flush(start + 61s)); // counted, logged, nothing more waits
    EXPECT_EQ(texts(log).back(), "Peers of uid 1000 refused 99 more times in the last minute");

    // Still refused in the next minute: counted again, not logged one by one.
    refusals.refused(1000, "refused again", start + 70s);
    EXPECT_EQ(log.lines().size(), 3u);
    refusals.flush(start + 125s);
    EXPECT_EQ(texts(log).back(), "Peers of uid 1000 refused 1 more times in the last minute");

    // A quiet minute later, the next refusal is logged in full again.
    refusals.flush(start + 190s);
    refusals.refused(1000, "after a quiet minute", start + 200s);
    EXPECT_EQ(texts(log).back(), "after a quiet minute");
}

} // namespace
} // namespace qen
