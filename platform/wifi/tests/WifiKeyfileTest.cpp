#include "platform/wifi/WifiKeyfile.h"

#include <gtest/gtest.h>

namespace qen {
namespace {

TEST(WifiKeyfile, SSIDsTakeTheFormThatReadsBack) {
    struct Case {
        std::string ssid;
        std::string written;
    } cases[] = {
        {"Home", "Home"},
        {"Café", "67;97;102;195;169;"},
        {"123", "49;50;51;"}, // as text it would read back as one byte
        {"a;b", "97;59;98;"}, // ';' separates list items
        {"back\\slash", "98;97;99;107;92;115;108;97;115;104;"},
        {" lead", "32;108;101;97;100;"}, // a reader trims white space at the ends
        {"Office WiFi", "Office WiFi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ssid);
        EXPECT_EQ(encodeSSID(c.ssid), c.written);
        EXPECT_EQ(decodeSSID(encodeSSID(c.ssid)), c.ssid);
    }
}

TEST(WifiKeyfile, DecodesBothFormsNetworkManagerWrites) {
    struct Case {
        std::string raw;
        std::string ssid;
    } cases[] = {
        {"67;97;102;195;169;", "Café"},
        {"67;97;102;195;169", "Café"},
        {"Home", "Home"},
        {"a\\;b", "a;b"},
        {"1;256;", "1;256;"},
        {"1;;2", "1;;2"},
        {"-1;", "-1;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(decodeSSID(c.raw), c.ssid);
    }
}

} // namespace
} // namespace qen
