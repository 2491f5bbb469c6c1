#include "platform/process/ChildProcess.h"

#include "platform/base/SystemError.h"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

namespace qen {
namespace {

namespace fs = std::filesystem;

class ChildProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "qen-child-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    static UniqueFd openProgram(const fs::path& path) {
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) throw std::runtime_error("cannot open " + path.string());
        return fd;
    }

    UniqueFd openOutput(const std::string& name) {
        UniqueFd fd(::open((dir_ / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (!fd) throw std::runtime_error("cannot create " + name);
        return fd;
    }

    std::string read(const std::string& name) const {
        std::ifstream in(dir_ / name, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Runs `program` to its end with both output streams in `name` and returns the status
    // the completion was given.
    int runToEnd(const fs::path& program, const std::vector<std::string>& arguments, const std::string& name,
                 ChildProcess::Options options = {}) {
        UniqueFd output = openOutput(name);
        options.standardOutput = output.get();
        options.standardError = output.get();
        std::atomic<int> reported{-100};
        auto child = ChildProcess::launch(openProgram(program).get(), program.string(), arguments, options,
                                          [&](int status) { reported = status; });
        child->waitUntilFinished();
        EXPECT_EQ(child->status(), reported.load());
        return reported;
    }

    fs::path dir_;
};

TEST_F(ChildProcessTest, OutputAndErrorGoToTheGivenDescriptorAndTheExitCodeIsReported) {
    EXPECT_EQ(runToEnd("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"}, "out"), 3);
    EXPECT_EQ(read("out"), "out\nerr\n");
}

TEST_F(ChildProcessTest, ArgumentsArriveAsGivenWithTheProgramNameFirst) {
    EXPECT_EQ(runToEnd("/bin/sh", {"-c", "printf '%s|' \"$0\" \"$1\"", "name with space", "$HOME;*"}, "out"),
              0);
    EXPECT_EQ(read("out"), "name with space|$HOME;*|");
}

TEST_F(ChildProcessTest, TheEnvironmentIsTheHelpersUnlessAnotherIsGiven) {
    ::setenv("QEN_CHILD_TEST", "inherited", 1);
    EXPECT_EQ(runToEnd("/bin/sh", {"-c", "printf %s \"$QEN_CHILD_TEST\""}, "inherited"), 0);
    EXPECT_EQ(read("inherited"), "inherited");
    ChildProcess::Options options;
    options.environment = std::vector<std::string>{"QEN_CHILD_TEST=given"};
    EXPECT_EQ(runToEnd("/bin/sh", {"-c", "printf %s \"$QEN_CHILD_TEST\""}, "given", options), 0);
    EXPECT_EQ(read("given"), "given");
    ::unsetenv("QEN_CHILD_TEST");
}

TEST_F(ChildProcessTest, TheOpenDescriptorRunsEvenWhenItsPathNowNamesAnotherFile) {
    const fs::path program = dir_ / "program";
    fs::copy_file("/bin/echo", program);
    UniqueFd checked = openProgram(program);
    fs::copy_file("/bin/false", dir_ / "other");
    fs::rename(dir_ / "other", program);

    UniqueFd output = openOutput("out");
    ChildProcess::Options options;
    options.standardOutput = output.get();
    auto child =
        ChildProcess::launch(checked.get(), program.string(), {"the checked bytes ran"}, options, nullptr);
    child->waitUntilFinished();
    EXPECT_EQ(child->status(), 0);
    EXPECT_EQ(read("out"), "the checked bytes ran\n");
}

TEST_F(ChildProcessTest, NoOtherDescriptorOfTheHelperReachesTheChild) {
    // Opened without O_CLOEXEC, as a careless library would.
    UniqueFd leaked(::open("/dev/null", O_RDONLY));
    ASSERT_TRUE(leaked);
    EXPECT_EQ(runToEnd("/bin/ls", {"/proc/self/fd"}, "fds"), 0);
    // ls's own directory descriptor is the only one above 2.
    EXPECT_EQ(read("fds"), "0\n1\n2\n3\n");
}

TEST_F(ChildProcessTest, AChildEndedBySignalReportsTheSignalNumber) {
    auto child = ChildProcess::launch(openProgram("/bin/sleep").get(), "/bin/sleep", {"30"}, {}, nullptr);
    EXPECT_FALSE(child->finished());
    EXPECT_TRUE(child->sendSignal(SIGTERM));
    child->waitUntilFinished();
    EXPECT_EQ(child->status(), SIGTERM);
    EXPECT_FALSE(child->sendSignal(SIGTERM)) << "a reaped child takes no signal";
}

TEST_F(ChildProcessTest, SignalsTheHelperIgnoresOrBlocksAreDefaultAndOpenInTheChild) {
    struct sigaction ignore {
    }, savedAction{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGINT, &ignore, &savedAction), 0);
    sigset_t blocked, savedMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &savedMask), 0);

    auto interrupted =
        ChildProcess::launch(openProgram("/bin/sleep").get(), "/bin/sleep", {"30"}, {}, nullptr);
    auto terminated =
        ChildProcess::launch(openProgram("/bin/sleep").get(), "/bin/sleep", {"30"}, {}, nullptr);
    ::sigaction(SIGINT, &savedAction, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);

    // Give the children time to reach sleep; a signal before the exec would also end them.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    interrupted->sendSignal(SIGINT);
    terminated->sendSignal(SIGTERM);
    interrupted->waitUntilFinished();
    terminated->waitUntilFinished();
    EXPECT_EQ(interrupted->status(), SIGINT);
    EXPECT_EQ(terminated->status(), SIGTERM);
}

TEST_F(ChildProcessTest, TheCompletionRunsOnceOnAnotherThread) {
    std::atomic<int> calls{0};
    std::thread::id completionThread;
    auto child = ChildProcess::launch(openProgram("/bin/true").get(), "/bin/true", {}, {}, [&](int) {
        completionThread = std::this_thread::get_id();
        ++calls;
    });
    child->waitUntilFinished();
    EXPECT_TRUE(child->finished());
    EXPECT_EQ(calls, 1);
    EXPECT_NE(completionThread, std::this_thread::get_id());
}

TEST_F(ChildProcessTest, AFileThatCannotBeExecutedFailsTheLaunchWithoutACompletion) {
    const fs::path text = dir_ / "text";
    std::ofstream(text) << "not a program\n";
    fs::permissions(text, fs::perms::owner_all);
    bool called = false;
    try {
        ChildProcess::launch(openProgram(text).get(), text.string(), {}, {}, [&](int) { called = true; });
        FAIL() << "the launch succeeded";
    } catch (const SystemError& error) {
        EXPECT_EQ(error.call(), "execveat");
        EXPECT_EQ(error.code(), ENOEXEC);
    }
    EXPECT_FALSE(called);
}

TEST_F(ChildProcessTest, AClosedDescriptorFailsTheLaunch) {
    EXPECT_THROW(ChildProcess::launch(-1, "/bin/true", {}, {}, nullptr), SystemError);
}

} // namespace
} // namespace qen
