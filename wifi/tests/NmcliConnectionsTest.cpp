#include "wifi/NmcliConnections.h"

#include <gtest/gtest.h>

namespace qen {
namespace {

using Fields = std::vector<std::string>;

TEST(NmcliConnectionsTest, TerseLinesSplitAtUnescapedColonsOnly) {
    struct Case {
        const char* line;
        Fields fields;
    } cases[] = {
        {"a:b:c", {"a", "b", "c"}},
        {R"(a:b:Caf\:é)", {"a", "b", "Caf:é"}},
        {R"(a:b:back\\slash)", {"a", "b", R"(back\slash)"}},
        {R"(a:b:\\:x)", {"a", "b", "\\", "x"}}, // an escaped backslash does not escape the colon after it
        {R"(a:b:\\\:x)", {"a", "b", R"(\:x)"}},
        {"a:b:", {"a", "b", ""}},
        {"::", {"", "", ""}},
        {"", {""}},
        {R"(a:b:trailing\)", {"a", "b", R"(trailing\)"}}, // not nmcli's, kept as it stands
    };
    for (const auto& c : cases)
        EXPECT_EQ(terseFields(c.line), c.fields) << c.line;
}

TEST(NmcliConnectionsTest, AListingGivesThreeFieldLinesOnly) {
    const std::string output = "u1:802-3-ethernet:Office\n"
                               "u2:802-11-wireless:a\\:b\\\\c\n"
                               "not a profile\n"
                               "\n"
                               "u3:vlan:Office:extra\n"
                               ":802-11-wireless:no uuid\n"
                               "u4:802-11-wireless:last without line end";
    EXPECT_EQ(parseConnectionListing(output), (std::vector<ListedConnection>{
                                                  {"u1", "802-3-ethernet", "Office"},
                                                  {"u2", "802-11-wireless", "a:b\\c"},
                                                  {"u4", "802-11-wireless", "last without line end"},
                                              }));
}

TEST(NmcliConnectionsTest, OnlyWiFiProfilesOfExactlyThatNameAreChosen) {
    const std::vector<ListedConnection> listing{
        {"eth", "802-3-ethernet", "Office"},  {"vlan", "vlan", "Office"},
        {"w1", "802-11-wireless", "Office"},  {"w2", "802-11-wireless", "office"},
        {"w3", "802-11-wireless", "Office "}, {"w4", "802-11-wireless", "Office"},
        {"w5", "802-11-wireless", "a:b\\c"},  {"w6", "802-11-wireless", "a:b"},
    };
    struct Case {
        const char* name;
        Fields uuids;
    } cases[] = {
        {"Office", {"w1", "w4"}}, {"office", {"w2"}}, {"a:b\\c", {"w5"}}, {"a:b", {"w6"}}, {"Home", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wifiProfilesNamed(listing, c.name), c.uuids) << c.name;
}

// A name with a line break in it, written to look like a Wi-Fi profile of the network, as
// nmcli lists it: its colons escaped, so the second line is one field and no profile.
TEST(NmcliConnectionsTest, ALineBreakInANameMakesNoProfile) {
    const std::string output = "eth:802-3-ethernet:Office\n"
                               "x:802-3-ethernet:junk\n"
                               "eth\\:802-11-wireless\\:Office\n"
                               "w1:802-11-wireless:Office\n";
    EXPECT_EQ(parseConnectionListing(output),
              (std::vector<ListedConnection>{{"eth", "802-3-ethernet", "Office"},
                                             {"x", "802-3-ethernet", "junk"},
                                             {"w1", "802-11-wireless", "Office"}}));
    EXPECT_EQ(wifiProfilesNamed(parseConnectionListing(output), "Office"), Fields{"w1"});
}

} // namespace
} // namespace qen
