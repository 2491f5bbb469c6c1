// A profile's values as the keyfile holds them: GLib's escapes, and lists whose items
// may themselves hold the separator or a backslash.

#include "platform/netstore/nm/Keyfile.h"

#include <gtest/gtest.h>

namespace qen::nm {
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

} // namespace
} // namespace qen::nm
