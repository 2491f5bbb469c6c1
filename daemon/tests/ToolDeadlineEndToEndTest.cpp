// A system tool that never ends, run by the real helper: the request that ran it fails
// with a clear text after the tool's deadline, the tool is gone, and the next request is
// served.

#include "daemon/tests/DaemonFixture.h"

#include <csignal>

namespace qen::test {
namespace {

TEST_F(DaemonFixture, AHungToolFailsItsRequestAndTheNextOneIsServed) {
    const fs::path tool = dir.path() / "nmcli";
    const fs::path pidFile = dir.path() / "nmcli.pid";
    // It becomes sleep itself, so the process the helper must stop is the one that hangs.
    writeText(tool, "#!/bin/sh\necho $$ > '" + pidFile.string() + "'\necho 'Working…'\nexec sleep 1000\n");
    ::chmod(tool.c_str(), 0755);
    startHelper({"--tool", "nmcli=" + tool.string(), "--tool-timeout", "1"});

    const auto before = std::chrono::steady_clock::now();
    auto result =
        qenctl({"send", R"({"forgetWiFi":{"interface":"en0","ssid":"Office"}})", R"({"hello":{}})"});
    auto answers = replies(result);
    ASSERT_EQ(answers.size(), 2u) << result.err << readText(helperLog);
    EXPECT_LT(std::chrono::steady_clock::now() - before,
              std::chrono::seconds(60)); // nowhere near sleep's 1000 s

    EXPECT_EQ(answers[0]["ok"], false);
    EXPECT_EQ(answers[0].value("message", ""), "Forgetting the network failed: Working…\n" + tool.string() +
                                                   " did not finish within 1 s and was stopped");
    EXPECT_EQ(answers[1]["ok"], true) << answers[1];

    const pid_t hung = std::stoi(readText(pidFile));
    EXPECT_TRUE(::kill(hung, 0) == -1 && errno == ESRCH) << "the hung tool is still there";
}

} // namespace
} // namespace qen::test
