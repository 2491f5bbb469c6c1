#pragma once
// End-to-end support: the built QENHelper running under a temporary root, and a
// copy of qenctl signed with a throwaway team certificate, talking over the socket.

#include "platform/base/UniqueFd.h"
#include "platform/codesign/CodeIdentity.h"
#include "platform/fs/SystemPaths.h"
#include "platform/process/Process.h"
#include "protocol/Json.h"
#include "testsupport/RealHelper.h"
#include "testsupport/SigningSetup.h"

#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

namespace qen::test {

inline const fs::path helperBinary = builtHelper;
inline const fs::path qenctlBinary = builtQenctl;

class DaemonFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        root = dir.path() / "root";
        paths = SystemPaths(root);
        trustAnchor(paths, TeamKeys::shared().ours());
        ctl = signedCopy(qenctlBinary, "qenctl", TeamKeys::shared().ours(), "team", appID);
        // qenctl shows the store through the administrator's tool installed beside it.
        fs::copy_file(builtNetprefs, dir.path() / "qen-netprefs");
        // The DHCP guard's first-run registration is tested on its own; here it would only add an event.
        fs::create_directories(paths.supportDirectory());
        writeText(paths.stateFile(), R"({"initialized":true,"knownServiceIDs":[],"dhcpGuardEnabled":true})");
    }

    void TearDown() override { stopHelper(); }

    // A copy of `binary` in the test's directory, signed by `leaf` under `anchorDir`.
    fs::path signedCopy(const fs::path& binary, const std::string& name, const fs::path& anchorDir,
                        const std::string& leaf, const std::string& identifier) {
        return test::signedCopy(binary, dir.path() / name, anchorDir, leaf, identifier);
    }

    // Starts the helper (the built binary, or `binary`) and waits for its socket.
    // With `netns`, the helper runs inside that network namespace (its socket is a file, reachable from
    // here).
    void startHelper(std::vector<std::string> extra = {}, fs::path binary = helperBinary,
                     const std::string& netns = {}) {
        helperLog = dir.path() / "helper.log";
        fs::remove(paths.defaultSocket()); // left by an earlier run; wait for the new one
        std::vector<std::string> arguments{"--root", root.string(), "--apply", "none", "--log-stderr"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        helper.emplace(HelperLaunch{.binary = binary,
                                    .arguments = arguments,
                                    .environment = helperEnvironment,
                                    .netns = netns,
                                    .log = helperLog});
        ASSERT_TRUE(helper->waitForSocket(paths.defaultSocket())) << readText(helperLog);
    }

    void stopHelper() { helper.reset(); }

    ChildResult qenctl(std::vector<std::string> arguments, const fs::path& binary = {}) {
        std::vector<std::string> argv{(binary.empty() ? ctl : binary).string(), "--root", root.string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return runChild(argv, dir.path());
    }

    // qenctl with `input` as its standard input, which is a file of the test's, never an argument.
    ChildResult qenctlWithInput(const std::vector<std::string>& arguments, const std::string& input) {
        fs::path inputFile = dir.path() / "qenctl-input";
        writeText(inputFile, input);
        std::vector<std::string> argv{ctl.string(), "--root", root.string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::string outPath = (dir.path() / "qenctl.out").string(),
                    errPath = (dir.path() / "qenctl.err").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, inputFile.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> args;
        for (const std::string& argument : argv)
            args.push_back(const_cast<char*>(argument.c_str()));
        args.push_back(nullptr);
        pid_t pid = 0;
        int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) throw std::runtime_error("cannot start qenctl");
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0)
            if (errno != EINTR) throw std::runtime_error("waitpid failed");
        ChildResult result;
        if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
        result.out = readText(outPath);
        result.err = readText(errPath);
        fs::remove(inputFile);
        return result;
    }

    // The replies of `qenctl send`, one JSON value per line.
    static std::vector<Json> replies(const ChildResult& result) {
        std::vector<Json> values;
        std::istringstream lines(result.out);
        for (std::string line; std::getline(lines, line);)
            values.push_back(Json::parse(line));
        return values;
    }

    std::vector<Json> journal() const {
        std::vector<Json> events;
        std::istringstream lines(readText(paths.journalFile()));
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) events.push_back(Json::parse(line));
        return events;
    }

    TempDir dir;
    fs::path root;
    SystemPaths paths{"/"};
    fs::path ctl;
    fs::path helperLog;
    // Added to the helper's environment (a private system bus, for one).
    std::vector<std::string> helperEnvironment;
    std::optional<RealHelper> helper;
};

} // namespace qen::test
