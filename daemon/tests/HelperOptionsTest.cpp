// The tools' deadline on the command line: whole seconds within reason, nothing else.

#include "daemon/HelperOptions.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace qen {
namespace {

TEST(HelperOptions, ToolTimeoutTakesWholeSecondsFromOneToAnHour) {
    EXPECT_EQ(parseHelperOptions({}).toolTimeout, std::nullopt);
    EXPECT_EQ(parseHelperOptions({"--tool-timeout", "1"}).toolTimeout, std::chrono::seconds(1));
    EXPECT_EQ(parseHelperOptions({"--tool-timeout", "3600"}).toolTimeout, std::chrono::seconds(3600));
    for (const char* refused : {"0", "-5", "3601", "1.5", "", "10s", " 5", "99999999999999999999"}) {
        SCOPED_TRACE(refused);
        EXPECT_THROW(parseHelperOptions({"--tool-timeout", refused}), std::invalid_argument);
    }
    EXPECT_THROW(parseHelperOptions({"--tool-timeout"}), std::invalid_argument);
}

} // namespace
} // namespace qen
