// The recovery record's file form and the comparison that decides whether a profile is
// still as a transaction left it.

#include "platform/netstore/nm/TransactionRecord.h"

#include <gtest/gtest.h>

namespace qen::nm {
namespace {

TEST(TransactionRecord, ReadsBackWhatItWrites) {
    TransactionRecord record;
    record.checkpoint = "/org/freedesktop/NetworkManager/Checkpoint/3";
    record.profiles = {{"a", "[connection]\nid=A\n", {"[connection]\nid=B\n"}, false},
                       {"c", "[connection]\nid=C\n", {}, true}};
    record.added = {"d"};
    EXPECT_EQ(TransactionRecord::fromJson(Json::parse(record.toJson().dump())), record);
}

TEST(TransactionRecord, ARecordThatWouldMakeTheUndoGuessIsNone) {
    const char* cases[] = {
        "[]",
        R"({"profiles": [{"before": "[connection]\n"}]})",
        R"({"profiles": [{"uuid": "a"}]})",
        R"({"profiles": [{"uuid": 7, "before": "[connection]\n"}]})",
        R"({"profiles": ["a"]})",
    };
    for (const char* text : cases)
        EXPECT_FALSE(TransactionRecord::fromJson(Json::parse(text))) << text;
    // Nothing to undo is a record all the same.
    EXPECT_TRUE(TransactionRecord::fromJson(Json::parse("{}")));
}

TEST(TransactionRecord, OnlyNetworkManagersTimestampIsNoSetting) {
    const std::string profile = "[connection]\nid=A\ntimestamp=1700000000\n\n[ipv4]\nmethod=auto\n";
    struct Case {
        const char* name;
        std::string other;
        bool same;
    } cases[] = {
        {"another timestamp", "[connection]\nid=A\ntimestamp=1800000000\n\n[ipv4]\nmethod=auto\n", true},
        {"no timestamp", "[connection]\nid=A\n\n[ipv4]\nmethod=auto\n", true},
        {"another setting", "[connection]\nid=A\ntimestamp=1700000000\n\n[ipv4]\nmethod=manual\n", false},
        {"a setting more", "[connection]\nid=A\n\n[ipv4]\nmethod=auto\ndns=192.0.2.1;\n", false},
        {"a timestamp elsewhere", "[connection]\nid=A\n\n[ipv4]\nmethod=auto\ntimestamp=1\n", false},
    };
    for (const auto& test : cases)
        EXPECT_EQ(sameProfile(profile, test.other), test.same) << test.name;
}

} // namespace
} // namespace qen::nm
