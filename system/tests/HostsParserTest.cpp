#include "system/HostsParser.h"

#include <gtest/gtest.h>
#include <unordered_set>

namespace qen {
namespace {

struct Expected {
    bool enabled;
    std::string ip;
    std::string names;
    std::string comment;
};

TEST(ParseHostsLine, Entries) {
    struct Case {
        std::string line;
        Expected entry;
    } cases[] = {
        {"127.0.0.1\tlocalhost broadcasthost", {true, "127.0.0.1", "localhost broadcasthost", ""}},
        {"127.0.0.1 localhost # loopback", {true, "127.0.0.1", "localhost", "loopback"}},
        {"#10.0.0.5 printer # office", {false, "10.0.0.5", "printer", "office"}},
        {"  ### \t10.0.0.5   a.example.com.\t\tb_c-d ", {false, "10.0.0.5", "a.example.com. b_c-d", ""}},
        {"\u00A010.0.0.1 host\u3000", {true, "10.0.0.1", "host", ""}},
        {"::1 localhost", {true, "::1", "localhost", ""}},
        {"fe80::1:2 router #  first # second ", {true, "fe80::1:2", "router", "first # second"}},
        {"::ffff:10.0.0.1 mapped", {true, "::ffff:10.0.0.1", "mapped", ""}},
        {"10.0.0.1 a#comment", {true, "10.0.0.1", "a", "comment"}},
        {"10.0.0.1 " + std::string(63, 'a') + "." + std::string(62, 'b') + "-",
         {true, "10.0.0.1", std::string(63, 'a') + "." + std::string(62, 'b') + "-", ""}},
    };
    for (const auto& c : cases) {
        auto entry = parseHostsLine(c.line);
        ASSERT_TRUE(entry) << c.line;
        EXPECT_EQ(entry->enabled, c.entry.enabled) << c.line;
        EXPECT_EQ(entry->ip, c.entry.ip) << c.line;
        EXPECT_EQ(entry->names, c.entry.names) << c.line;
        EXPECT_EQ(entry->comment, c.entry.comment) << c.line;
        EXPECT_EQ(entry->id.size(), 36u);
    }
}

TEST(ParseHostsLine, RawLines) {
    const std::string longLabel(64, 'a');
    // 4 labels of 63 and the dots: 255 characters, above 253.
    const std::string longName = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                                 std::string(63, 'c') + "." + std::string(63, 'd');
    const char* cases[] = {
        "",
        "#",
        "## word",
        "   ",
        "# just a comment",
        "10.0.0.1",
        "10.0.0.1 # no names",
        "300.1.1.1 host",
        "10.0.0.01 host",
        "10.0.0 host",
        "fe80::1%en0 host",
        "gateway 10.0.0.1",
        "10.0.0.1 -host",
        "10.0.0.1 host..example",
        "10.0.0.1 .host",
        "10.0.0.1 .",
        "10.0.0.1 host:80",
        "10.0.0.1 hóst",
        "127.0.0.1 localhost\r",
        "10.0.0.1 a,b",
    };
    for (const char* line : cases)
        EXPECT_FALSE(parseHostsLine(line)) << line;
    EXPECT_FALSE(parseHostsLine("10.0.0.1 " + longLabel));
    EXPECT_FALSE(parseHostsLine("10.0.0.1 " + longName));
    EXPECT_FALSE(parseHostsLine("10.0.0.1 good " + longLabel + ".com"));
}

TEST(IsValidHostName, Limits) {
    std::string name253 = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') +
                          "." + std::string(61, 'd');
    ASSERT_EQ(name253.size(), 253u);
    EXPECT_TRUE(isValidHostName(name253));
    EXPECT_FALSE(isValidHostName(name253 + "d"));
    EXPECT_FALSE(isValidHostName(name253 + ".")); // the trailing dot counts
    EXPECT_TRUE(isValidHostName("_sip._tcp.Example.COM."));
    EXPECT_FALSE(isValidHostName("a.."));
}

TEST(ParseHostsText, LinesAndEnds) {
    auto lines = parseHostsText("# header\n127.0.0.1 localhost\n\n  indented raw  \n");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(*lines[0].raw(), RawHostsLine{"# header"});
    ASSERT_TRUE(lines[1].entry());
    EXPECT_EQ(lines[1].entry()->names, "localhost");
    EXPECT_EQ(*lines[2].raw(), RawHostsLine{""});
    EXPECT_EQ(*lines[3].raw(), RawHostsLine{"  indented raw  "});

    EXPECT_EQ(parseHostsText("a\n").size(), parseHostsText("a").size());
    auto twoFeeds = parseHostsText("a\n\n");
    ASSERT_EQ(twoFeeds.size(), 2u);
    EXPECT_EQ(*twoFeeds[1].raw(), RawHostsLine{""});
    EXPECT_TRUE(parseHostsText("").empty());
    EXPECT_EQ(parseHostsText("\n").size(), 1u);
}

TEST(ParseHostsText, CarriageReturnsStayInTheirLines) {
    auto lines = parseHostsText("127.0.0.1 localhost\r\n10.0.0.1 host\r\n");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(*lines[0].raw(), RawHostsLine{"127.0.0.1 localhost\r"});
    EXPECT_EQ(*lines[1].raw(), RawHostsLine{"10.0.0.1 host\r"});
}

TEST(HostsLine, EqualityAndHashingCoverEveryField) {
    auto first = parseHostsText("10.0.0.1 host");
    auto second = parseHostsText("10.0.0.1 host");
    ASSERT_EQ(first.size(), 1u);
    // Each parse gives fresh identities.
    EXPECT_NE(first[0], second[0]);
    EXPECT_NE(first[0].entry()->id, second[0].entry()->id);
    HostsLine copy = first[0];
    EXPECT_EQ(copy, first[0]);
    EXPECT_EQ(std::hash<HostsLine>{}(copy), std::hash<HostsLine>{}(first[0]));

    HostsLine raw{RawHostsLine{"10.0.0.1 host"}};
    EXPECT_NE(raw, first[0]);
    std::unordered_set<HostsLine> set{first[0], second[0], raw, copy};
    EXPECT_EQ(set.size(), 3u);
}

} // namespace
} // namespace qen
