#include "platform/transport/PeerProcess.h"

#include "platform/base/SystemError.h"
#include "platform/transport/FrameServer.h"
#include "platform/transport/UnixSocket.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace qen {
namespace {

namespace fs = std::filesystem;

bool kernelHasPeerPidfd() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
    UniqueFd a(pair[0]), b(pair[1]);
    int fd = -1;
    socklen_t length = sizeof fd;
    if (::getsockopt(a.get(), SOL_SOCKET, 77, &fd, &length) != 0) return errno != ENOPROTOOPT;
    ::close(fd);
    return true;
}

std::string environmentOf(const std::string& proc) {
    std::ifstream in(proc + "/environ", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class PeerProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("qen-peer-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        socketPath = (dir / "peer.sock").string();
        listener = listenOnUnixSocket(socketPath);
    }
    void TearDown() override { fs::remove_all(dir); }

    UniqueFd acceptPeer() {
        for (int i = 0; i < 1000; ++i) {
            int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) return UniqueFd(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        throw std::runtime_error("no peer connected");
    }

    // A child that connects and then runs /bin/sleep with `environment`, keeping the connection.
    pid_t startSleeper(std::vector<std::string> environment) {
        pid_t child = ::fork();
        if (child == 0) {
            UniqueFd connection = connectToUnixSocket(socketPath);
            ::fcntl(connection.get(), F_SETFD, 0); // kept across the exec
            std::vector<char*> env;
            for (auto& entry : environment)
                env.push_back(entry.data());
            env.push_back(nullptr);
            char* argv[] = {const_cast<char*>(sleep.c_str()), const_cast<char*>("30"), nullptr};
            ::execve(sleep.c_str(), argv, env.data());
            ::_exit(127);
        }
        // Wait until the child runs the new program, whose initial environment is the one to
        // read: its executable is switched before its environment is in place.
        const std::string proc = "/proc/" + std::to_string(child);
        for (int i = 0; i < 1000; ++i) {
            std::error_code error;
            if (fs::read_symlink(proc + "/exe", error) == sleep &&
                (environment.empty() || !environmentOf(proc).empty()))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return child;
    }

    const fs::path sleep = fs::canonical("/bin/sleep");
    fs::path dir;
    std::string socketPath;
    UniqueFd listener;
};

TEST_F(PeerProcessTest, LoaderVariablesOfTheInitialEnvironmentAreFound) {
    struct Case {
        std::vector<std::string> environment;
        std::optional<std::string> found;
    };
    const Case cases[] = {
        {{"PATH=/bin", "HOME=/root"}, std::nullopt},
        {{"PATH=/bin", "LD_PRELOAD=/lib/x86_64-linux-gnu/libm.so.6"}, "LD_PRELOAD"},
        {{"LD_LIBRARY_PATH=/tmp"}, "LD_LIBRARY_PATH"},
        {{"A=1", "LD_AUDIT="}, "LD_AUDIT"},
        // Only the names themselves: a value or another name that contains them is harmless.
        {{"X=LD_PRELOAD=/lib/x86_64-linux-gnu/libm.so.6", "MY_LD_PRELOAD=1", "LD_PRELOADED=1"}, std::nullopt},
        {{"LONG=" + std::string(40000, 'v'), "LD_AUDIT=/nonexistent"}, "LD_AUDIT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.environment.back().substr(0, 40));
        pid_t child = startSleeper(c.environment);
        UniqueFd connection = acceptPeer();
        PeerProcess peer = identifyPeer(connection.get());
        EXPECT_EQ(peer.pid, child);
        EXPECT_EQ(peer.executablePath, sleep);
        EXPECT_EQ(injectedLoaderVariable(peer), c.found);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
}

// An empty initial environment is what a process shows while it is still inside execve,
// so it cannot prove that no loader variable is coming: refused.
TEST_F(PeerProcessTest, AnEmptyEnvironmentIsRefused) {
    pid_t child = startSleeper({});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    UniqueFd connection = acceptPeer();
    PeerProcess peer = identifyPeer(connection.get());
    EXPECT_THROW(injectedLoaderVariable(peer), SystemError);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

// A peer that is gone before it is checked is refused; its pid may already belong to
// another process, so no pidfd may be taken by number.
TEST_F(PeerProcessTest, APeerThatHasExitedIsRefused) {
    pid_t child = ::fork();
    if (child == 0) {
        UniqueFd connection = connectToUnixSocket(socketPath);
        ::_exit(0);
    }
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    UniqueFd connection = acceptPeer();
    try {
        identifyPeer(connection.get());
        ADD_FAILURE() << "a peer that has exited was identified";
    } catch (const SystemError& error) {
        // A kernel with SO_PEERPIDFD refuses there or at /proc; only one without it may take
        // a pidfd by number.
        if (kernelHasPeerPidfd()) {
            EXPECT_NE(error.call(), "pidfd_open") << error.what();
        }
    } catch (const std::runtime_error& error) {
        SUCCEED() << error.what(); // the pidfd no longer names the pid
    }
}

// The tracer is read from the pinned directory: none, this process once it has seized the
// child, and an error once the child is gone.
TEST(TracerOf, NamesTheTracerOfThePinnedProcess) {
    pid_t child = ::fork();
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    UniqueFd directory(
        ::open(("/proc/" + std::to_string(child)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(directory);
    EXPECT_EQ(tracerOf(directory.get()), std::nullopt);
    ASSERT_EQ(::ptrace(PTRACE_SEIZE, child, nullptr, nullptr), 0);
    EXPECT_EQ(tracerOf(directory.get()), ::getpid());
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_THROW(tracerOf(directory.get()), SystemError);
}

} // namespace
} // namespace qen
