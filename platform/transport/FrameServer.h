#pragma once
// The helper's transport: a Unix stream socket carrying NUL-terminated frames.
//
// One thread (the "xpc" thread) accepts connections, reads frames and hands each
// complete frame to `handleFrame`, which runs synchronously; its result is sent back
// followed by a NUL byte. So frames are handled one at a time in arrival order, over
// all connections. A frame longer than `maxFrame` gets `oversizeReply` and the
// connection is closed. A peer that goes away at any point only loses its connection.
//
// Each connection is checked once with `admit` before anything is read from it. The
// checks run on a PeerCheckPool, so a slow one never holds up the other clients. Every
// message is then bound to the admitted process: SO_PASSCRED is on, and bytes whose
// SCM_CREDENTIALS pid is not the admitted pid close the connection unread; before each
// frame, `recheck` may still refuse the process (one that has come to be traced).
//
// No one user can take the helper from the others (see FrameServerLimits): a user's
// connections, the connections of all users but the privileged one, the memory held by
// unfinished frames and the time a connection may sit idle are all bounded. A connection
// refused for a limit gets one error frame saying why, then is closed. At most
// `maxConnections` connections (checked or waiting for their check) exist at once; past
// that, or when the process runs out of descriptors, the listener stops accepting
// (further peers wait in the socket's backlog) until a connection closes.

#include "platform/base/Log.h"
#include "platform/base/UniqueFd.h"
#include "platform/transport/RefusalLog.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <unordered_map>
#include <vector>

namespace qen {

class PeerCheckPool;

struct FrameServerLimits {
    size_t maxFrame = 8 * 1024 * 1024;
    // Connections of all users, checked or admitted.
    size_t maxConnections = 64;
    // Of those, places only `privilegedUser` may take: members of the group together
    // cannot keep root out.
    size_t reservedForPrivileged = 8;
    // One user's connections, checked or admitted; `privilegedUser` has no such cap.
    size_t connectionsPerUser = 8;
    size_t concurrentChecks = 2;
    // An admitted connection that has neither sent nor been sent a byte for this long
    // (nothing of it is pending) is closed.
    std::chrono::milliseconds idleTimeout = std::chrono::seconds(60);
    // Input buffers: each connection keeps FrameBuffer::keptCapacity bytes of its own;
    // what unfinished frames need beyond that comes from one pool. One user may take
    // `bufferedBytesPerUser` of it, and all users but the privileged one together all of
    // it but `bufferedBytesReserved`.
    size_t bufferedBytes = 48 * 1024 * 1024;
    size_t bufferedBytesPerUser = 16 * 1024 * 1024;
    size_t bufferedBytesReserved = 16 * 1024 * 1024;
    uid_t privilegedUser = 0;
};

class FrameServer {
  public:
    using ConnectionID = uint64_t;

    struct Admission {
        bool admitted = false;
        pid_t pid = -1;      // the process every message must come from
        std::string refusal; // why not, for the log
        UniqueFd process{};  // the admitted process, pinned (its /proc directory), for `recheck`
    };

    // Who sent a frame. `log` is for lines the frame's content causes: rate-limited per user.
    struct Sender {
        ConnectionID id;
        uid_t uid;
        RefusalLog& log;
    };

    struct Handlers {
        // Called once per accepted connection on a thread of the check pool, never on the
        // transport's; a refusal closes the connection before anything is read.
        std::function<Admission(int socketFd)> admit;
        // Before each frame, with the admitted process (Admission::process) when there is
        // one: a reason refuses the connection. Optional.
        std::function<std::optional<std::string>(int process)> recheck;
        std::function<std::string(const Sender&, std::string_view frame)> handleFrame;
        std::function<std::string()> oversizeReply;
        // The one frame a connection refused for a limit or by `recheck` gets.
        std::function<std::string(std::string_view reason)> refusalReply;
        std::function<void(ConnectionID)> closed;
    };

    using Limits = FrameServerLimits;
    static constexpr size_t defaultMaxFrame = FrameServerLimits{}.maxFrame;

    // Takes a listening socket; starts serving on a thread of its own. Throws SystemError.
    FrameServer(UniqueFd listener, Handlers handlers, Log& log, Limits limits = {});
    ~FrameServer();
    FrameServer(const FrameServer&) = delete;
    FrameServer& operator=(const FrameServer&) = delete;

  private:
    struct Connection;
    struct CheckResult {
        ConnectionID id;
        Admission admission;
    };
    void run();
    int waitTimeout();
    void acceptAll();
    bool acceptOne();
    // Refuses a connection that was just accepted: one error frame, then it closes.
    void refuseAtOnce(UniqueFd fd, uid_t uid, const std::string& reason);
    // Refuses an admitted connection: its input is dropped, the error frame sent, then it closes.
    void refuse(Connection& connection, const std::string& reason);
    // Takes what the connection's input buffer holds now from the pool; false (and the
    // connection refused) when the pool cannot give it.
    bool charge(Connection& connection);
    void closeIdle(std::chrono::steady_clock::time_point now);
    void startCheck(Connection& connection);
    void finishChecks();
    void pauseAccepting(bool untilAConnectionCloses);
    void resumeAccepting();
    void readFrom(Connection& connection);
    void processFrames(Connection& connection);
    void handleFrames(Connection& connection);
    // Sends what is pending; with `resume`, goes on with frames that waited for it.
    void flush(Connection& connection, bool resume);
    void send(Connection& connection, std::string_view reply);
    // False when the watch could not be changed and the connection was closed.
    bool watch(Connection& connection);
    void close(ConnectionID id);

    UniqueFd listener_;
    UniqueFd epoll_;
    UniqueFd stop_;
    UniqueFd checksDone_;
    Handlers handlers_;
    Log& log_;
    RefusalLog refusals_;
    RefusalLog peerLines_;
    Limits limits_;
    ConnectionID nextID_ = 1;
    std::unordered_map<ConnectionID, std::unique_ptr<Connection>> connections_;
    std::unordered_map<uid_t, size_t> userConnections_;
    std::unordered_map<uid_t, size_t> userBuffered_;
    size_t buffered_ = 0;
    bool accepting_ = true;
    std::optional<std::chrono::steady_clock::time_point> retryAcceptAt_;
    std::mutex resultsMutex_;
    std::vector<CheckResult> results_;
    // Declared after everything its checks touch, and stopped first in the destructor.
    std::unique_ptr<PeerCheckPool> checks_;
    std::thread thread_;
};

// Binds a Unix stream socket at `path` (parent directory created 0755, socket mode
// 0660, group `group` when given, root's otherwise) and listens. The socket is made
// under `path` + ".new" and renamed into place once it listens with that owner and
// mode, so a client never finds it half made. A stale socket file is replaced; any
// other file is not.
UniqueFd listenOnUnixSocket(const std::string& path, std::optional<gid_t> group = std::nullopt);

// The listening socket passed by the service manager (LISTEN_FDS/LISTEN_PID), if any.
UniqueFd socketFromServiceManager();

// The id of the group named `name`, or nothing when there is no such group. Throws
// SystemError when the group database cannot be read.
std::optional<gid_t> groupNamed(const std::string& name);

} // namespace qen
