// A profile's values as the keyfile holds them: GLib's escapes, and lists whose items
// may themselves hold the separator or a backslash.

#include "platform/keyfile/Keyfile.h"

#include "platform/keyfile/KeyfileLines.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <memory>
#include <set>

namespace qen {
namespace {

TEST(Keyfile, ListsRoundTripWhateverTheirItemsHold) {
    const std::vector<std::vector<std::string>> cases = {
        {"10.0.0.1", "10.0.0.2"},
        {"semi;colon", "plain"},
        {"ends with a backslash\\", "next"},
        {"\\;", "\\\\"},
        {" leading blank", "tab\there", "line\nbreak"},
    };
    for (const auto& values : cases) {
        Keyfile keyfile;
        keyfile.setList("ipv4", "dns-search", values);
        EXPECT_EQ(keyfile.list("ipv4", "dns-search"), values) << *keyfile.raw("ipv4", "dns-search");
        EXPECT_EQ(Keyfile::parse(keyfile.serialise()).list("ipv4", "dns-search"), values);
    }
}

TEST(Keyfile, ListsAndTextsAreReadAsGLibWritesThem) {
    const auto keyfile = Keyfile::parse("[ipv4]\n"
                                        "dns-search=a\\\\;b\\;c;d;\n"
                                        "[connection]\n"
                                        "id=\\sOffice\\tWest\\\\\n");
    EXPECT_EQ(keyfile.list("ipv4", "dns-search"), (std::vector<std::string>{"a\\", "b;c", "d"}));
    EXPECT_EQ(keyfile.text("connection", "id"), " Office\tWest\\");
}

// NetworkManager reads its files with GKeyFile: every value it sees, both the parsed
// profile and the line-kept file see the same, also where a group or a key is given twice
// (a hand-edited or concatenated file), and whatever the blanks and line ends around it.
TEST(Keyfile, ReadsEveryValueAsGKeyFileDoes) {
    const std::vector<std::string> cases = {
        "[connection]\nid=Office\n[ipv4]\nmethod=manual\n",
        "[ipv4]\nmethod=auto\n[connection]\nid=A\n[ipv4]\nmethod=manual\naddress1=10.0.0.2/24\n",
        "[connection]\nid=First\nid=Second\n",
        "[connection]\nid = spaced \n  type=vlan\n# a comment\n\n[vlan]\nid=10\n",
        "[a]\nk=1\n[b]\nk=2\n[a]\nk=3\nj=4\n[b]\nj=5\n",
        "[connection]\r\nid=Office\r\ntype=wifi\r\n",
        "[connection]\nid=Office\r\r\n",
        "[wifi-security]\npsk=\t secret\t\nkey-mgmt =\twpa-psk\n",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        const auto ours = Keyfile::parse(text);
        const KeyfileLines lines(text);
        // What the profile writes back is read as the same profile.
        EXPECT_EQ(Keyfile::parse(ours.serialise()), ours) << ours.serialise();
        std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> glib(g_key_file_new(), g_key_file_free);
        ASSERT_TRUE(
            g_key_file_load_from_data(glib.get(), text.data(), text.size(), G_KEY_FILE_NONE, nullptr));
        gsize groupCount = 0;
        gchar** groups = g_key_file_get_groups(glib.get(), &groupCount);
        EXPECT_EQ(ours.sections().size(), groupCount);
        for (gsize g = 0; g < groupCount; ++g) {
            gsize keyCount = 0;
            gchar** keys = g_key_file_get_keys(glib.get(), groups[g], &keyCount, nullptr);
            const auto* section = ours.section(groups[g]);
            ASSERT_NE(section, nullptr) << groups[g];
            EXPECT_TRUE(lines.hasSection(groups[g])) << groups[g];
            std::set<std::string> distinct(keys, keys + keyCount);
            EXPECT_EQ(section->entries.size(), distinct.size()) << groups[g];
            for (gsize k = 0; k < keyCount; ++k) {
                gchar* value = g_key_file_get_value(glib.get(), groups[g], keys[k], nullptr);
                EXPECT_EQ(ours.raw(groups[g], keys[k]), std::string(value)) << groups[g] << "." << keys[k];
                EXPECT_EQ(lines.rawValue(groups[g], keys[k]), std::string(value))
                    << groups[g] << "." << keys[k];
                g_free(value);
            }
            g_strfreev(keys);
        }
        g_strfreev(groups);
    }
}

} // namespace
} // namespace qen
