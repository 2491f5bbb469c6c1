#include "platform/transport/FrameServer.h"

#include "platform/base/SystemError.h"
#include "platform/transport/UnixSocket.h"

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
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
            UniqueFd process(pinProcess ? ::open("/proc/self", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1);
            return FrameServer::Admission{admit, admittedPid, admit ? "" : "refused by the test",
                                          std::move(process)};
        };
        handlers.recheck = [this](int process) -> std::optional<std::string> {
            ++rechecks;
            if (process < 0) return "no process";
            if (refuseNow) return std::string("traced now");
            return std::nullopt;
        };
        handlers.refusalReply = [](std::string_view reason) { return "refused: " + std::string(reason); };
        handlers.handleFrame = [this](const FrameServer::Sender& sender, std::string_view frame) {
            return "#" + std::to_string(sender.id) + ":" + std::string(frame);
        };
        handlers.oversizeReply = [] { return std::string("too big"); };
        handlers.closed = [this](FrameServer::ConnectionID) { ++closedCount; };
        server = std::make_unique<FrameServer>(listenOnUnixSocket(socketPath), handlers, log, limits);
    }

    fs::path dir;
    std::string socketPath;
    CapturingLog log;
    bool admit = true;
    bool pinProcess = false;
    std::atomic<bool> refuseNow{false};
    std::atomic<int> rechecks{0};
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

// A client that finds the socket may connect at once: the path never shows a socket
// still closed to its group or not yet listening. A watcher spins on the path while the
// socket is made again and again, and records what it saw first each time.
TEST_F(FrameServerTest, TheSocketAppearsOnlyWhenItIsReady) {
    fs::create_directories(dir / "run");
    for (int round = 0; round < 200; ++round) {
        fs::remove(socketPath);
        std::atomic<bool> stop{false};
        std::atomic<bool> watching{false};
        auto firstSight = std::async(std::launch::async, [&]() -> std::pair<mode_t, bool> {
            struct stat info {};
            watching = true;
            for (;;) {
                const bool made = stop; // read first: once set, the socket is there
                if (::stat(socketPath.c_str(), &info) == 0) break;
                if (made) return {0, false};
            }
            UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
            const bool connected =
                ::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            return {info.st_mode & 0777, connected};
        });
        while (!watching)
            std::this_thread::yield();
        UniqueFd listening = listenOnUnixSocket(socketPath);
        stop = true;
        auto [mode, connected] = firstSight.get();
        ASSERT_EQ(mode, 0660u) << "round " << round;
        ASSERT_TRUE(connected) << "round " << round;
    }
    EXPECT_FALSE(fs::exists(socketPath + ".new"));
}

TEST_F(FrameServerTest, AStaleStagingSocketIsReplaced) {
    fs::create_directories(dir / "run");
    UniqueFd stale(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string staging = socketPath + ".new";
    std::memcpy(address.sun_path, staging.c_str(), staging.size() + 1);
    ASSERT_EQ(::bind(stale.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    start();
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_TRUE(connectToUnixSocket(socketPath));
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

// Here this process's user stands for a member of the group: the privileged user is another.
constexpr uid_t someoneElse = 4242;

// Bytes the peer has not read yet from what this end sent.
int unread(int fd) {
    int queued = 0;
    return ::ioctl(fd, SIOCOUTQ, &queued) == 0 ? queued : -1;
}

void waitUntilRead(int fd) {
    for (int i = 0; i < 500 && unread(fd) > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// A user past their own cap, or past the places all users but the privileged one share,
// gets one frame saying why; once one of theirs closes, the next is served.
TEST_F(FrameServerTest, ConnectionsPastAUsersCapOrTheSharedPlacesGetOneErrorFrame) {
    struct Case {
        const char* name;
        FrameServer::Limits limits;
        const char* reason;
    } cases[] = {
        {"a user's cap",
         {.reservedForPrivileged = 0, .connectionsPerUser = 3, .privilegedUser = someoneElse},
         "This user has 3 connections to the helper open already"},
        {"the places left for the privileged user",
         {.maxConnections = 6,
          .reservedForPrivileged = 3,
          .connectionsPerUser = 64,
          .privilegedUser = someoneElse},
         "The helper has as many connections open as it serves"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.reset();
        start(c.limits);
        closedCount = 0;
        std::vector<UniqueFd> open;
        for (int i = 0; i < 3; ++i) {
            open.push_back(connectToUnixSocket(socketPath));
            sendAll(open.back().get(), std::string("in\0", 3));
            ASSERT_EQ(readFrame(open.back().get()).substr(2), ":in");
        }
        auto refused = connectToUnixSocket(socketPath);
        sendAll(refused.get(), std::string("more\0", 5));
        const std::string reply = readFrame(refused.get());
        EXPECT_EQ(reply.rfind(std::string("refused: ") + c.reason, 0), 0u) << reply;
        EXPECT_EQ(readFrame(refused.get()), "<closed>");
        open.front().reset();
        for (int i = 0; i < 100 && closedCount == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        auto next = connectToUnixSocket(socketPath);
        sendAll(next.get(), std::string("next\0", 5));
        EXPECT_EQ(readFrame(next.get()).substr(2), ":next");
    }
}

// The privileged user has no cap of their own and the reserved places besides.
TEST_F(FrameServerTest, ThePrivilegedUserTakesTheReservedPlaces) {
    start({.maxConnections = 5,
           .reservedForPrivileged = 2,
           .connectionsPerUser = 2,
           .privilegedUser = ::getuid()});
    std::vector<UniqueFd> open;
    for (int i = 0; i < 5; ++i) {
        open.push_back(connectToUnixSocket(socketPath));
        sendAll(open.back().get(), std::string("in\0", 3));
        ASSERT_EQ(readFrame(open.back().get()), "#" + std::to_string(i + 1) + ":in");
    }
}

// A connection that neither sends nor is sent anything for the idle time is closed
// without a frame; one that keeps talking stays.
TEST_F(FrameServerTest, AnIdleConnectionIsClosedAndABusyOneStays) {
    start({.idleTimeout = std::chrono::milliseconds(300)});
    auto idle = connectToUnixSocket(socketPath);
    auto busy = connectToUnixSocket(socketPath);
    sendAll(idle.get(), std::string("once\0", 5));
    EXPECT_EQ(readFrame(idle.get()), "#1:once");
    for (int i = 0; i < 10; ++i) {
        sendAll(busy.get(), std::string("tick\0", 5));
        ASSERT_EQ(readFrame(busy.get()), "#2:tick");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(readableWithin(idle.get(), 0)) << "closed during the second the other one talked";
    EXPECT_EQ(readFrame(idle.get()), "<closed>");
    sendAll(busy.get(), std::string("still\0", 6));
    EXPECT_EQ(readFrame(busy.get()), "#2:still");
}

// Unfinished frames draw on one pool: a user past their share is refused with a frame,
// and a frame that is handed out gives its memory back for the next one.
TEST_F(FrameServerTest, UnfinishedFramesPastAUsersShareAreRefusedAndFinishedOnesGiveTheirMemoryBack) {
    // A buffer grows by doubling up to one longest frame: with frames of 1.5 MB and a longest
    // frame of 1.6 MB, one frame always fits the 2 MiB share, two never do, whatever sizes
    // the kernel's reads come in.
    start({.maxFrame = 1'600'000,
           .bufferedBytes = 8 << 20,
           .bufferedBytesPerUser = 2 << 20,
           .bufferedBytesReserved = 0,
           .privilegedUser = someoneElse});
    const std::string large(1'500'000, 'x');
    auto first = connectToUnixSocket(socketPath);
    sendAll(first.get(), large);
    waitUntilRead(first.get());
    auto second = connectToUnixSocket(socketPath);
    sendAll(second.get(), large);
    const std::string reply = readFrame(second.get());
    EXPECT_EQ(reply.rfind("refused: The helper is receiving as many large messages as it holds", 0), 0u)
        << reply;

    sendAll(first.get(), std::string(1, '\0'));
    EXPECT_EQ(readFrame(first.get()), "#1:" + large);
    // The refused connection's place in the pool is given back when the helper has closed
    // it, which may be a moment after its refusal arrived: the memory must come back, so a
    // later connection's frame is taken (a leak would refuse every try).
    std::string answer;
    for (int attempt = 0; attempt < 50; ++attempt) {
        auto next = connectToUnixSocket(socketPath);
        sendAll(next.get(), large + '\0');
        answer = readFrame(next.get());
        if (answer.find(":x") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_NE(answer.find(":" + large), std::string::npos) << answer.substr(0, 200);
}

// Before each frame the admitted process is checked again; once refused, the connection
// gets one frame saying why and closes.
TEST_F(FrameServerTest, ARecheckThatRefusesClosesTheConnectionWithItsReason) {
    pinProcess = true;
    start();
    auto a = connectToUnixSocket(socketPath);
    sendAll(a.get(), std::string("one\0", 4));
    EXPECT_EQ(readFrame(a.get()), "#1:one");
    EXPECT_EQ(rechecks, 1);
    refuseNow = true;
    sendAll(a.get(), std::string("two\0", 4));
    EXPECT_EQ(readFrame(a.get()), "refused: traced now");
    EXPECT_EQ(readFrame(a.get()), "<closed>");
}

} // namespace
} // namespace qen
