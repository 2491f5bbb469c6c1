#include "platform/wifi/WifiKeyfile.h"

#include <gtest/gtest.h>

namespace qen {
namespace {

TEST(WifiKeyfile, ReadsValuesOfTheirSectionOnly) {
    WifiKeyfile keyfile(
        "# made by hand\n[connection]\nid = Home \ntype=wifi\n\n[wifi]\nid=other\nssid=Home\n");
    EXPECT_EQ(keyfile.value("connection", "id"), "Home ");
    EXPECT_EQ(keyfile.value("wifi", "id"), "other");
    EXPECT_EQ(keyfile.value("connection", "ssid"), std::nullopt);
    EXPECT_EQ(keyfile.value("ipv4", "method"), std::nullopt);
    EXPECT_TRUE(keyfile.hasSection("wifi"));
    EXPECT_FALSE(keyfile.hasSection("wifi-security"));
}

TEST(WifiKeyfile, EditsKeepEveryOtherLine) {
    const std::string text =
        "[connection]\n# keep me\nid=Home\n\n[wifi-security]\nkey-mgmt=wpa-psk\npsk=old\n\n"
        "[ipv4]\nmethod=auto\n";
    WifiKeyfile keyfile(text);
    keyfile.set("wifi-security", "psk", "new");
    keyfile.set("connection", "autoconnect-priority", "5");
    EXPECT_EQ(keyfile.text(), "[connection]\n# keep me\nid=Home\nautoconnect-priority=5\n\n[wifi-security]\n"
                              "key-mgmt=wpa-psk\npsk=new\n\n[ipv4]\nmethod=auto\n");
    EXPECT_TRUE(keyfile.remove("wifi-security", "psk"));
    EXPECT_FALSE(keyfile.remove("wifi-security", "psk"));
    keyfile.set("ipv6", "method", "auto");
    EXPECT_EQ(keyfile.text(), "[connection]\n# keep me\nid=Home\nautoconnect-priority=5\n\n[wifi-security]\n"
                              "key-mgmt=wpa-psk\n\n[ipv4]\nmethod=auto\n\n[ipv6]\nmethod=auto\n");
}

TEST(WifiKeyfile, AValueCannotAddALineOrAKey) {
    WifiKeyfile keyfile("[wifi-security]\nkey-mgmt=wpa-psk\n");
    const std::string secret = " pass\nkey-mgmt=none\\n\t";
    keyfile.set("wifi-security", "psk", secret);
    EXPECT_EQ(keyfile.rawValue("wifi-security", "psk"), "\\spass\\nkey-mgmt=none\\\\n\\t");
    WifiKeyfile reread(keyfile.text());
    EXPECT_EQ(reread.value("wifi-security", "psk"), secret);
    EXPECT_EQ(reread.value("wifi-security", "key-mgmt"), "wpa-psk");
}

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
