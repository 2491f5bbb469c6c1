#include "platform/process/Process.h"

#include "platform/base/SystemError.h"
#include "platform/base/UniqueFd.h"
#include "testsupport/ScratchTools.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace qen {
namespace {

using testing::readText;
using testing::ScratchDirectory;
using testing::writeScript;

TEST(Process, ArgumentsArriveUnchangedWithoutAShell) {
    ScratchDirectory scratch;
    auto tool = writeScript(scratch.path(), "args", R"(for a in "$@"; do printf '[%s]\n' "$a"; done)");
    auto result = runCapturing(tool, {"two words", "it's \"quoted\"", "a;b", "$HOME", "*", ""});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "[two words]\n[it's \"quoted\"]\n[a;b]\n[$HOME]\n[*]\n[]\n");
    EXPECT_EQ(result.errorOutput, "");
}

TEST(Process, ChildGetsCleanEnvironmentNullInputAndNoOtherDescriptors) {
    ScratchDirectory scratch;
    // A descriptor opened without O_CLOEXEC, as a careless library might.
    UniqueFd leaked(::open("/dev/null", O_RDONLY));
    ASSERT_TRUE(leaked);
    ::setenv("QEN_SECRET_FOR_TEST", "x", 1);
    auto tool = writeScript(scratch.path(), "env",
                            "env | sort\n"
                            "cat; echo \"stdin:$?\"\n"
                            "if [ -e /proc/$$/fd/" +
                                std::to_string(leaked.get()) + " ]; then echo leaked; fi");
    auto result = runCapturing(tool, {});
    ::unsetenv("QEN_SECRET_FOR_TEST");
    EXPECT_EQ(result.status, 0);
    // sh adds PWD to what it exports; nothing of the helper's own environment arrives.
    EXPECT_NE(result.output.find("LC_ALL=C.UTF-8\n"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("PATH=/usr/sbin:/usr/bin:/sbin:/bin\n"), std::string::npos);
    EXPECT_EQ(result.output.find("QEN_SECRET_FOR_TEST"), std::string::npos);
    EXPECT_NE(result.output.find("stdin:0\n"), std::string::npos);
    EXPECT_EQ(result.output.find("leaked"), std::string::npos) << result.output;
}

TEST(Process, ExitStatusAndSignals) {
    ScratchDirectory scratch;
    EXPECT_EQ(runCapturing(writeScript(scratch.path(), "three", "exit 3"), {}).status, 3);

    // What the helper blocks or ignores must not reach the tool: with the default action
    // restored, the tool dies of its own SIGUSR1 and reports 128 + 10.
    struct sigaction ignore {
    }, saved{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGUSR1, &ignore, &saved);
    sigset_t blocked, savedMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &savedMask);
    auto result = runCapturing(writeScript(scratch.path(), "usr1", "kill -USR1 $$\necho survived"), {});
    ::pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
    ::sigaction(SIGUSR1, &saved, nullptr);
    EXPECT_EQ(result.status, 128 + SIGUSR1);
    EXPECT_EQ(result.output, "");
}

TEST(Process, FullErrorPipeDoesNotStall) {
    ScratchDirectory scratch;
    // Far more than a pipe holds, on both streams, standard error first.
    auto tool = writeScript(scratch.path(), "loud",
                            "head -c 1048576 /dev/zero | tr '\\0' e >&2\n"
                            "head -c 1048576 /dev/zero | tr '\\0' o\n"
                            "echo end >&2");
    auto result = runCapturing(tool, {});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, std::string(1048576, 'o'));
    EXPECT_EQ(result.errorOutput, std::string(1048576, 'e') + "end\n");
}

TEST(Process, StartErrorsAreThrownWithTheSystemText) {
    ScratchDirectory scratch;
    try {
        runCapturing((scratch / "missing").string(), {});
        FAIL() << "no error";
    } catch (const SystemError& error) {
        EXPECT_EQ(error.code(), ENOENT);
        EXPECT_STREQ(error.what(), "No such file or directory");
    }
    testing::writeText(scratch / "plain", "#!/bin/sh\n"); // not executable
    try {
        runCapturing((scratch / "plain").string(), {});
        FAIL() << "no error";
    } catch (const SystemError& error) {
        EXPECT_EQ(error.code(), EACCES);
    }
}

TEST(Process, ChildNotWaitedForIsKilledAndReaped) {
    pid_t pid = -1;
    {
        Process child = Process::spawn("/usr/bin/sleep", {"30"});
        pid = child.pid();
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(child.sendSignal(0));
    }
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

// Whether a process of that pid still exists (a zombie counts: it was not reaped).
bool exists(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

TEST(Process, AToolPastItsDeadlineIsKilledAndReaped) {
    ScratchDirectory scratch;
    // The shell becomes sleep: the tool itself is what hangs, with its output pipes open.
    auto hangs = writeScript(scratch.path(), "hangs", "echo started\necho working >&2\nexec sleep 1000");
    const auto before = std::chrono::steady_clock::now();
    auto result = runCapturing(hangs, {}, std::chrono::milliseconds(300));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20)); // not sleep's 1000 s
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.status, 128 + SIGKILL);
    EXPECT_EQ(result.output, "started\n"); // what it wrote before is kept
    EXPECT_EQ(result.errorOutput, "working\n");
}

TEST(Process, OutputHeldOpenByWhatTheToolLeftBehindEndsAtTheDeadline) {
    ScratchDirectory scratch;
    const auto pidFile = scratch / "orphan.pid";
    // The tool exits at once, but a background child keeps its standard output open.
    auto leaves =
        writeScript(scratch.path(), "leaves", "sleep 1000 & echo $! > '" + pidFile.string() + "'\nexit 5");
    auto result = runCapturing(leaves, {}, std::chrono::milliseconds(300));
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.status, 5); // the tool's own status: it had ended
    const pid_t orphan = std::stoi(readText(pidFile));
    ::kill(orphan, SIGKILL); // not the helper's child: nothing of the helper's may signal it
}

TEST(Process, ToolsWithinTheirDeadlineAreUntouched) {
    ScratchDirectory scratch;
    auto result =
        runCapturing(writeScript(scratch.path(), "quick", "echo done\nexit 2"), {}, std::chrono::seconds(30));
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.output, "done\n");
}

TEST(Process, WaitUntilKillsAChildThatOutlivesTheDeadline) {
    Process child = Process::spawn("/usr/bin/sleep", {"1000"});
    const pid_t pid = child.pid();
    EXPECT_EQ(child.waitUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(200)),
              std::nullopt);
    EXPECT_FALSE(child.running());
    EXPECT_FALSE(exists(pid));

    Process quick = Process::spawn("/usr/bin/false", {});
    EXPECT_EQ(quick.waitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(30)), 1);
}

TEST(Process, WaitTwiceIsAnError) {
    Process child = Process::spawn("/usr/bin/true", {});
    EXPECT_EQ(child.wait(), 0);
    EXPECT_FALSE(child.running());
    EXPECT_THROW(child.wait(), std::logic_error);
}

} // namespace
} // namespace qen
