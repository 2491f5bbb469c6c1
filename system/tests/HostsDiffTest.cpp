#include "system/HostsDiff.h"

#include "protocol/Bilingual.h"

#include <gtest/gtest.h>

namespace qen {

static void PrintTo(const LogDetail& detail, std::ostream* out) {
    *out << detail.label << " = " << detail.value;
}

namespace {

const std::string minus = "\u2212";

TEST(HostsDiff, ChangedNameIsOneAddedAndOneRemovedLine) {
    EXPECT_EQ(hostsDiff("127.0.0.1 localhost\n10.0.0.1 printer\n", "127.0.0.1 localhost\n10.0.0.1 scanner\n"),
              (Details{{"Added lines", "1"},
                       {"Removed lines", "1"},
                       {"+", "10.0.0.1 scanner"},
                       {minus, "10.0.0.1 printer"}}));
}

TEST(HostsDiff, MovedLinesAndEmptyLinesAreNoChange) {
    EXPECT_EQ(hostsDiff("a\nb\n", "b\n\n\na"), (Details{{"Added lines", "0"}, {"Removed lines", "0"}}));
}

TEST(HostsDiff, LinesAreComparedUntrimmedWithRepetitions) {
    EXPECT_EQ(hostsDiff("a\n", " a\nb\nb\na\r\n"), (Details{{"Added lines", "4"},
                                                            {"Removed lines", "1"},
                                                            {"+", " a"},
                                                            {"+", "b"},
                                                            {"+", "b"},
                                                            {"+", "a\r"},
                                                            {minus, "a"}}));
    // A repeated old line that is still present once is not removed.
    EXPECT_EQ(hostsDiff("x\nx\ny\ny\n", "x\n"),
              (Details{{"Added lines", "0"}, {"Removed lines", "2"}, {minus, "y"}, {minus, "y"}}));
}

TEST(HostsDiff, ListingStopsAtTwentyFiveEachButCountsAll) {
    std::string oldText, newText;
    for (int i = 0; i < 30; ++i)
        newText += "10.0.0." + std::to_string(i) + " new\n";
    for (int i = 0; i < 27; ++i)
        oldText += "10.0.1." + std::to_string(i) + " old\n";
    Details details = hostsDiff(oldText, newText);
    ASSERT_EQ(details.size(), 2u + 25u + 25u);
    EXPECT_EQ(details[0], (LogDetail{"Added lines", "30"}));
    EXPECT_EQ(details[1], (LogDetail{"Removed lines", "27"}));
    EXPECT_EQ(details[2], (LogDetail{"+", "10.0.0.0 new"}));
    EXPECT_EQ(details[26], (LogDetail{"+", "10.0.0.24 new"}));
    EXPECT_EQ(details[27], (LogDetail{minus, "10.0.1.0 old"}));
    EXPECT_EQ(details[51], (LogDetail{minus, "10.0.1.24 old"}));
}

TEST(HostsDiff, CzechLabels) {
    setCurrentLanguage(AppLanguage::cs);
    Details details = hostsDiff("", "a");
    setCurrentLanguage(AppLanguage::en);
    EXPECT_EQ(details, (Details{{"Přidané řádky", "1"}, {"Odebrané řádky", "0"}, {"+", "a"}}));
}

} // namespace
} // namespace qen
