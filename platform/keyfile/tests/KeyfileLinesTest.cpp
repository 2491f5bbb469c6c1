// A keyfile kept line for line: reads see their own section, edits leave every other
// line as it was, and a value set cannot add a line or a key.

#include "platform/keyfile/KeyfileLines.h"

#include <gtest/gtest.h>

namespace qen {
namespace {

TEST(KeyfileLines, ReadsValuesOfTheirSectionOnly) {
    KeyfileLines keyfile(
        "# made by hand\n[connection]\nid = Home \ntype=wifi\n\n[wifi]\nid=other\nssid=Home\n");
    EXPECT_EQ(keyfile.value("connection", "id"), "Home ");
    EXPECT_EQ(keyfile.value("wifi", "id"), "other");
    EXPECT_EQ(keyfile.value("connection", "ssid"), std::nullopt);
    EXPECT_EQ(keyfile.value("ipv4", "method"), std::nullopt);
    EXPECT_TRUE(keyfile.hasSection("wifi"));
    EXPECT_FALSE(keyfile.hasSection("wifi-security"));
}

TEST(KeyfileLines, EditsKeepEveryOtherLine) {
    const std::string text =
        "[connection]\n# keep me\nid=Home\n\n[wifi-security]\nkey-mgmt=wpa-psk\npsk=old\n\n"
        "[ipv4]\nmethod=auto\n";
    KeyfileLines keyfile(text);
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

TEST(KeyfileLines, AValueCannotAddALineOrAKey) {
    KeyfileLines keyfile("[wifi-security]\nkey-mgmt=wpa-psk\n");
    const std::string secret = " pass\nkey-mgmt=none\\n\t";
    keyfile.set("wifi-security", "psk", secret);
    EXPECT_EQ(keyfile.rawValue("wifi-security", "psk"), "\\spass\\nkey-mgmt=none\\\\n\\t");
    KeyfileLines reread(keyfile.text());
    EXPECT_EQ(reread.value("wifi-security", "psk"), secret);
    EXPECT_EQ(reread.value("wifi-security", "key-mgmt"), "wpa-psk");
}

} // namespace
} // namespace qen
