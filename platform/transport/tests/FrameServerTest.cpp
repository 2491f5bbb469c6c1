#include "platform/transport/FrameServer.h"

#include "platform/base/SystemError.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
    void start(size_t maxFrame = FrameServer::defaultMaxFrame) {
        FrameServer::Handlers handlers;
        handlers.admit = [this](int) { return admit; };
        handlers.handleFrame = [this](FrameServer::ConnectionID id, std::string_view frame) {
            return "#" + std::to_string(id) + ":" + std::string(frame);
        };
        handlers.oversizeReply = [] { return std::string("too big"); };
        handlers.closed = [this](FrameServer::ConnectionID) { ++closedCount; };
        server = std::make_unique<FrameServer>(listenOnUnixSocket(socketPath), handlers, log, maxFrame);
    }

    fs::path dir;
    std::string socketPath;
    CapturingLog log;
    bool admit = true;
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
    start(16);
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
