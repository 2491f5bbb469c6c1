// The deadlines on the command line (system tools, NetworkManager): whole seconds within reason, nothing
// else.

#include "daemon/HelperOptions.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace qen {
namespace {

TEST(HelperOptions, DeadlinesTakeWholeSecondsFromOneToAnHour) {
    using Member = std::optional<std::chrono::seconds> HelperOptions::*;
    const std::pair<const char*, Member> options[] = {{"--tool-timeout", &HelperOptions::toolTimeout},
                                                      {"--nm-timeout", &HelperOptions::nmTimeout}};
    for (const auto& [option, member] : options) {
        SCOPED_TRACE(option);
        EXPECT_EQ(parseHelperOptions({}).*member, std::nullopt);
        EXPECT_EQ(parseHelperOptions({option, "1"}).*member, std::chrono::seconds(1));
        EXPECT_EQ(parseHelperOptions({option, "3600"}).*member, std::chrono::seconds(3600));
        for (const char* refused : {"0", "-5", "3601", "1.5", "", "10s", " 5", "99999999999999999999"}) {
            SCOPED_TRACE(refused);
            EXPECT_THROW(parseHelperOptions({option, refused}), std::invalid_argument);
        }
        EXPECT_THROW(parseHelperOptions({option}), std::invalid_argument);
    }
}

} // namespace
} // namespace qen
