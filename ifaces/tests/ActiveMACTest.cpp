#include "ifaces/ActiveMAC.h"

#include "testsupport/ScratchNamespace.h"
#include "testsupport/ScratchTools.h"

#include <gtest/gtest.h>

namespace qen {
namespace {

using testing::ScratchDirectory;
using testing::writeScript;

TEST(ActiveMAC, ReadsTheToolsOutputForTheNamedInterface) {
    ScratchDirectory scratch;
    ToolPaths tools;
    tools.set("ifconfig", writeScript(scratch.path(), "ifconfig",
                                      "echo \"$#:$1\" >> '" + (scratch / "calls").string() +
                                          "'\n"
                                          "printf 'en4: flags=0\\n\\tether 3C:22:FB:01:02:0A\\n'\n"
                                          "exit 1"));
    // The exit status is not looked at.
    EXPECT_EQ(activeMAC(tools, "en4"), "3c:22:fb:01:02:0a");
    EXPECT_EQ(testing::readText(scratch / "calls"), "1:en4\n");
}

TEST(ActiveMAC, NameOutsideTheRuleRunsNoTool) {
    ScratchDirectory scratch;
    ToolPaths tools;
    tools.set("ifconfig", writeScript(scratch.path(), "ifconfig",
                                      "echo called >> '" + (scratch / "calls").string() +
                                          "'\n"
                                          "printf '\\tether 3c:22:fb:01:02:0a\\n'"));
    for (const char* name : {"-a", "--help", "en0 ", "en0;reboot", "a/b", ".hidden", "enx00e04c6800011", ""})
        EXPECT_EQ(activeMAC(tools, name), std::nullopt) << name;
    EXPECT_FALSE(std::filesystem::exists(scratch / "calls"));
}

TEST(ActiveMAC, MissingToolGivesNothing) {
    ToolPaths tools;
    tools.set("ifconfig", "/nonexistent/ifconfig");
    EXPECT_EQ(activeMAC(tools, "en0"), std::nullopt);
}

// The real net-tools ifconfig against a real interface in a namespace of the test's own.
TEST(ActiveMAC, RealIfconfigOnAVeth) {
    testing::ScratchNamespace space("ifaces");
    space.ip(
        {"link", "add", "enp3s0", "address", "3c:22:fb:01:02:0a", "type", "veth", "peer", "name", "peer3"});
    std::optional<std::string> mac, unknown;
    space.run([&] {
        mac = activeMAC(ToolPaths(), "enp3s0");
        unknown = activeMAC(ToolPaths(), "enp9s0");
    });
    EXPECT_EQ(mac, "3c:22:fb:01:02:0a");
    EXPECT_EQ(unknown, std::nullopt);
}

} // namespace
} // namespace qen
