#include "protocol/Joined.h"

#include <gtest/gtest.h>

namespace qen {
namespace {

struct JoinCase {
    const char* name;
    std::vector<std::string> parts;
    std::string separator;
    std::string expected;
};

// An empty entry is as much an entry as any other: an error row that names the list must
// still show where the empty one stands.
TEST(Joined, PutsTheSeparatorBetweenEveryTwoParts) {
    const std::vector<JoinCase> cases = {
        {"no parts", {}, ", ", ""},
        {"one part", {"a.cz"}, ", ", "a.cz"},
        {"one empty part", {""}, ", ", ""},
        {"two parts", {"a.cz", "b.cz"}, ", ", "a.cz, b.cz"},
        {"leading empty part", {"", "a.cz"}, ", ", ", a.cz"},
        {"two leading empty parts", {"", "", "a.cz"}, ", ", ", , a.cz"},
        {"trailing empty part", {"a.cz", ""}, ", ", "a.cz, "},
        {"empty part between", {"a.cz", "", "b.cz"}, ", ", "a.cz, , b.cz"},
        {"only empty parts", {"", ""}, ", ", ", "},
        {"other separator", {"", "-sV", "-O"}, " ", " -sV -O"},
        {"empty separator", {"a", "b"}, "", "ab"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(joined(c.parts, c.separator), c.expected) << c.name;
    }
}

TEST(Joined, DefaultsToCommaAndSpace) {
    EXPECT_EQ(joined({"1.1.1.1", "8.8.8.8"}), "1.1.1.1, 8.8.8.8");
}

} // namespace
} // namespace qen
