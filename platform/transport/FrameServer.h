#pragma once
// The helper's transport: a Unix stream socket carrying NUL-terminated frames.
//
// One thread (the "xpc" thread) accepts connections, checks each peer once with
// `admit`, reads frames and hands each complete frame to `handleFrame`, which runs
// synchronously; its result is sent back followed by a NUL byte. So frames are
// handled one at a time in arrival order, over all connections. A frame longer
// than `maxFrame` gets `oversizeReply` and the connection is closed. A peer that
// goes away at any point only loses its connection.

#include "platform/base/Log.h"
#include "platform/base/UniqueFd.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace qen {

class FrameServer {
  public:
    using ConnectionID = uint64_t;
    struct Handlers {
        // Called once per accepted connection; false closes it before anything is read.
        std::function<bool(int socketFd)> admit;
        std::function<std::string(ConnectionID, std::string_view frame)> handleFrame;
        std::function<std::string()> oversizeReply;
        std::function<void(ConnectionID)> closed;
    };
    static constexpr size_t defaultMaxFrame = 8 * 1024 * 1024;

    // Takes a listening socket; starts serving on a thread of its own. Throws SystemError.
    FrameServer(UniqueFd listener, Handlers handlers, Log& log, size_t maxFrame = defaultMaxFrame);
    ~FrameServer();
    FrameServer(const FrameServer&) = delete;
    FrameServer& operator=(const FrameServer&) = delete;

  private:
    struct Connection;
    void run();
    void accept();
    void readFrom(Connection& connection);
    void processFrames(Connection& connection);
    // Sends what is pending; with `resume`, goes on with frames that waited for it.
    void flush(Connection& connection, bool resume);
    void send(Connection& connection, std::string_view reply);
    // False when the watch could not be changed and the connection was closed.
    bool watch(Connection& connection);
    void close(ConnectionID id);

    UniqueFd listener_;
    UniqueFd epoll_;
    UniqueFd stop_;
    Handlers handlers_;
    Log& log_;
    size_t maxFrame_;
    ConnectionID nextID_ = 1;
    std::unordered_map<ConnectionID, std::unique_ptr<Connection>> connections_;
    std::thread thread_;
};

// Binds a Unix stream socket at `path` (parent directory created 0755, socket mode
// 0660) and listens. A stale socket file is replaced; any other file is not.
UniqueFd listenOnUnixSocket(const std::string& path);

// The listening socket passed by the service manager (LISTEN_FDS/LISTEN_PID), if any.
UniqueFd socketFromServiceManager();

// Connects to a Unix stream socket; throws SystemError.
UniqueFd connectToUnixSocket(const std::string& path);

} // namespace qen
