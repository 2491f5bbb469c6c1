#include "system/CommandRunner.h"

#include "testsupport/ScratchTools.h"

#include <gtest/gtest.h>

namespace qen {
namespace {

using testing::ScratchDirectory;
using testing::writeScript;

TEST(RunCommand, MissingToolIsStatusMinusOneWithTheErrorText) {
    ScratchDirectory scratch;
    auto result = runCommand((scratch / "missing").string(), {"x"});
    EXPECT_EQ(result.status, -1);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errorOutput, "No such file or directory");
}

TEST(RunCommand, FailingToolKeepsItsStatusAndErrorOutput) {
    ScratchDirectory scratch;
    auto result = runCommand(writeScript(scratch.path(), "fail", "echo 'it broke' >&2\nexit 1"), {});
    EXPECT_EQ(result, (CommandResult{1, "", "it broke\n"}));
}

TEST(RunCommand, ArgumentsReachTheToolAsTheyAre) {
    ScratchDirectory scratch;
    auto tool = writeScript(scratch.path(), "args", R"(for a in "$@"; do printf '<%s>' "$a"; done)");
    auto result = runCommand(tool, {"with spaces", "'single' \"double\"", "a; rm -rf /", "`id`"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "<with spaces><'single' \"double\"><a; rm -rf /><`id`>");
}

TEST(RunCommand, InvalidUTF8BecomesReplacementCharacters) {
    ScratchDirectory scratch;
    auto tool = writeScript(scratch.path(), "bytes",
                            R"(printf 'ok \303\251 bad \377 cut \342\202')"
                            "\n"
                            R"(printf '\300\257' >&2)");
    auto result = runCommand(tool, {});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "ok é bad \uFFFD cut \uFFFD");
    EXPECT_EQ(result.errorOutput, "\uFFFD\uFFFD");
}

TEST(RunCommand, AToolPastItsDeadlineFailsWithAClearText) {
    ScratchDirectory scratch;
    auto tool =
        writeScript(scratch.path(), "hangs", "echo partial\nprintf 'no newline' >&2\nexec sleep 1000");
    auto result = runCommand(tool, {}, std::chrono::milliseconds(250));
    EXPECT_EQ(result.status, 137);
    EXPECT_EQ(result.output, "partial\n");
    EXPECT_EQ(result.errorOutput, "no newline\n" + tool + " did not finish within 0.25 s and was stopped");

    auto quiet = writeScript(scratch.path(), "quiet", "exec sleep 1000");
    EXPECT_EQ(runCommand(quiet, {}, std::chrono::seconds(1)),
              (CommandResult{137, "", quiet + " did not finish within 1 s and was stopped"}));
}

TEST(RunCommand, MegabyteOnStandardErrorDoesNotStall) {
    ScratchDirectory scratch;
    auto tool = writeScript(scratch.path(), "loud", "head -c 1048576 /dev/zero | tr '\\0' x >&2\necho done");
    auto result = runCommand(tool, {});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "done\n");
    EXPECT_EQ(result.errorOutput.size(), 1048576u);
}

} // namespace
} // namespace qen
