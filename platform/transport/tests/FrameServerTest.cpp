#include "platform/transport/FrameServer.h"

#include "platform/base/SystemError.h"
#include "platform/transport/UnixSocket.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>

namespace qen {
namespace {

namespace fs = std::filesystem;

std::string readFrame(int fd) {
    std::string frame;
    char c;
    while (::recv(fd, &c, 1, 0) == 1) {
        if (c == '\0') return frame;
        frame.push_back(c);
    }
    return "<closed>";
}

void sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

class FrameServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("qen-frames-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        socketPath = (dir / "run" / "helper.sock").string();
    }
    void TearDown() override {
        server.reset();
        fs::remove_all(dir);
    }
    void start(FrameServer::Limits limits = {}) {
        FrameServer::Handlers handlers;
        handlers.admit = [this](int) {
            ++checks;
            if (stallChecks.valid()) stallChecks.wait();
            return FrameServer::Admission{admit, admittedPid, admit ? "" : "refused by the test"};
        };
        handlers.handleFrame = [this](FrameServer::ConnectionID id, std::string_view frame) {
            return "#" + std::to_string(id) + ":" + std::string(frame);
        };
        handlers.oversizeReply = [] { return std::string("too big"); };
        handlers.closed = [this](FrameServer::ConnectionID) { ++closedCount; };
        server = std::make_unique<FrameServer>(listenOnUnixSocket(socketPath), handlers, log, limits);
    }

    fs::path dir;
    std::string socketPath;
    CapturingLog log;
    bool admit = true;
    pid_t admittedPid = ::getpid();
    std::shared_future<void> stallChecks;
    std::atomic<int> checks{0};
    std::atomic<int> closedCount{0};
    std::unique_ptr<FrameServer> server;
};

TEST_F(FrameServerTest, SocketHasMode0660InA0755Directory) {
    start();
    struct stat info {};
    ASSERT_EQ(::stat(socketPath.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0660u);
    ASSERT_EQ(::stat((dir / "run").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
}

TEST_F(FrameServerTest, RefusesToReplaceAFileThatIsNotASocket) {
    fs::create_directories(dir / "run");
    { std::ofstream(socketPath) << "x"; }
    EXPECT_THROW(listenOnUnixSocket(socketPath), SystemError);
}

TEST_F(FrameServerTest, RepliesInOrderPerConnectionEvenWhenFramesArriveTogether) {
    start();
    auto a = connectToUnixSocket(socketPath);
    auto b = connectToUnixSocket(socketPath);
    sendAll(a.get(), std::string("one\0two\0th", 10));
    sendAll(b.get(), std::string("x\0", 2));
    sendAll(a.get(), std::string("ree\0", 4));
    EXPECT_EQ(readFrame(a.get()), "#1:one");
    EXPECT_EQ(readFrame(a.get()), "#1:two");
    EXPECT_EQ(readFrame(a.get()), "#1:three");
    EXPECT_EQ(readFrame(b.get()), "#2:x");
}

TEST_F(FrameServerTest, OversizedFrameGetsOneReplyAndTheConnectionCloses) {
    start({.maxFrame = 16});
    auto a = connectToUnixSocket(socketPath);
    sendAll(a.get(), std::string(16, 'a') + std::string(1, '\0'));
    EXPECT_EQ(readFrame(a.get()), "#1:" + std::string(16, 'a'));
    sendAll(a.get(), std::string(17, 'b'));
    EXPECT_EQ(readFrame(a.get()), "too big");
    EXPECT_EQ(readFrame(a.get()), "<closed>");
}

TEST_F(FrameServerTest, RefusedPeerIsClosedBeforeAnythingIsRead) {
    admit = false;
    start();
    auto a = connectToUnixSocket(socketPath);
    sendAll(a.get(), std::string("hello\0", 6));
    EXPECT_EQ(readFrame(a.get()), "<closed>");
}

TEST_F(FrameServerTest, PeerThatLeavesWithoutReadingDoesNotStopTheServer) {
    start();
    {
        auto gone = connectToUnixSocket(socketPath);
        std::string many;
        for (int i = 0; i < 20000; ++i)
            many += std::string("frame-that-is-not-read") + '\0';
        // The server stops reading a peer whose replies pile up; send only what fits.
        ::send(gone.get(), many.data(), many.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    auto a = connectToUnixSocket(socketPath);
    sendAll(a.get(), std::string("still\0", 6));
    EXPECT_EQ(readFrame(a.get()).substr(2), ":still");
}

bool readableWithin(int fd, int milliseconds) {
    pollfd watched{fd, POLLIN, 0};
    return ::poll(&watched, 1, milliseconds) == 1;
}

// CPU time of this whole process (the server's threads included), in microseconds.
long processCpuMicroseconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1'000'000L + usage.ru_utime.tv_usec +
           usage.ru_stime.tv_usec;
}

TEST_F(FrameServerTest, PastTheConnectionLimitAPeerWaitsUntilAnotherLeaves) {
    start({.maxConnections = 2});
    auto a = connectToUnixSocket(socketPath);
    auto b = connectToUnixSocket(socketPath);
    sendAll(a.get(), std::string("a\0", 2));
    sendAll(b.get(), std::string("b\0", 2));
    EXPECT_EQ(readFrame(a.get()), "#1:a");
    EXPECT_EQ(readFrame(b.get()), "#2:b");
    auto c = connectToUnixSocket(socketPath); // completes in the backlog
    sendAll(c.get(), std::string("c\0", 2));
    EXPECT_FALSE(readableWithin(c.get(), 300));
    EXPECT_EQ(checks, 2);
    a.reset();
    EXPECT_EQ(readFrame(c.get()), "#3:c");
}

// Out of descriptors, accepting again at once would fail again at once, for ever: the
// listener rests, the process stays idle, and the peer is served once descriptors are back.
TEST_F(FrameServerTest, OutOfDescriptorsTheListenerRestsInsteadOfSpinning) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' runtime itself needs descriptors (to check memory before it reads it)
    // and reports nonsense once the process has none; the Release build runs this test.
    GTEST_SKIP() << "not under the sanitizers";
#endif
    start();
    UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    // The lowest free descriptor number as the limit: no descriptor can be allocated at all.
    rlimit none = original;
    none.rlim_cur = 0;
    for (int fd = 0; fd < 4096; ++fd)
        if (::fcntl(fd, F_GETFD) < 0) {
            none.rlim_cur = static_cast<rlim_t>(fd);
            break;
        }
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    const int connected = ::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    const long before = processCpuMicroseconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const long used = processCpuMicroseconds() - before;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
    ASSERT_EQ(connected, 0);
    EXPECT_LT(used, 200'000) << "CPU microseconds while out of descriptors";
    bool logged = false;
    for (const auto& line : log.lines())
        logged = logged || line.text.find("Not accepting connections for now") != std::string::npos;
    EXPECT_TRUE(logged);
    sendAll(client.get(), std::string("late\0", 5));
    EXPECT_EQ(readFrame(client.get()), "#1:late");
}

// Bytes on an admitted connection that another process sent are never read as a frame.
TEST_F(FrameServerTest, BytesFromAnotherProcessThanTheAdmittedOneCloseTheConnection) {
    start();
    auto a = connectToUnixSocket(socketPath);
    sendAll(a.get(), std::string("mine\0", 5));
    EXPECT_EQ(readFrame(a.get()), "#1:mine");
    pid_t child = ::fork();
    if (child == 0) {
        sendAll(a.get(), std::string("theirs\0", 7));
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(readFrame(a.get()), "<closed>");
}

// A check that takes long (a large executable to hash) runs while admitted clients are served.
TEST_F(FrameServerTest, AStalledCheckHoldsUpNoAdmittedClient) {
    start();
    auto a = connectToUnixSocket(socketPath);
    sendAll(a.get(), std::string("one\0", 4));
    EXPECT_EQ(readFrame(a.get()), "#1:one");
    std::promise<void> release;
    stallChecks = release.get_future().share();
    auto stalled = connectToUnixSocket(socketPath);
    sendAll(stalled.get(), std::string("late\0", 5));
    sendAll(a.get(), std::string("two\0", 4));
    EXPECT_EQ(readFrame(a.get()), "#1:two"); // while the other check cannot finish
    release.set_value();
    EXPECT_EQ(readFrame(stalled.get()), "#2:late");
}

TEST_F(FrameServerTest, APeerThatReadsLateGetsEveryReplyInOrderAndIsReadAgainAfterwards) {
    start();
    auto a = connectToUnixSocket(socketPath);
    // More replies than both socket buffers hold: the server must stop reading, wait for
    // room to send, and then go back to reading, several times over.
    constexpr int frames = 50000;
    std::thread sender([fd = a.get()] {
        std::string batch;
        for (int i = 0; i < frames; ++i)
            batch += "f" + std::to_string(i) + '\0';
        sendAll(fd, batch);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // let the replies pile up
    for (int i = 0; i < frames; ++i) {
        const std::string reply = readFrame(a.get());
        ASSERT_EQ(reply, "#1:f" + std::to_string(i));
    }
    sender.join();
    sendAll(a.get(), std::string("last\0", 5));
    EXPECT_EQ(readFrame(a.get()), "#1:last");
}

} // namespace
} // namespace qen
