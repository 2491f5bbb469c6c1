#include "platform/transport/FrameServer.h"

#include "platform/base/SystemError.h"
#include "platform/fs/Files.h"
#include "platform/transport/FrameBuffer.h"
#include "platform/transport/PeerCheckPool.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace qen {

struct FrameServer::Connection {
    ConnectionID id;
    UniqueFd fd;
    uid_t uid;
    FrameBuffer input;
    std::string output;
    bool admitted = false;      // false while its check runs: nothing is read until then
    pid_t pid = -1;             // the admitted process
    bool closing = false;       // close once `output` is sent
    bool waitingToSend = false; // watched for room to send rather than for input
    UniqueFd process{};         // the admitted process, for the handlers' recheck
    size_t charged = 0;         // bytes of the buffer pool this connection's input holds
    std::chrono::steady_clock::time_point lastActive = std::chrono::steady_clock::now();
};

namespace {
constexpr uint64_t listenerTag = 0;
constexpr uint64_t checksDoneTag = UINT64_MAX - 1;
constexpr uint64_t stopTag = UINT64_MAX;
// After running out of descriptors with none of our own connections to give back, the
// next try comes this much later.
constexpr auto acceptRetry = std::chrono::seconds(1);

void setPassCredentials(int fd) {
    int on = 1;
    checkSyscall("setsockopt(SO_PASSCRED)", ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on));
}

void watchFd(int epoll, int fd, uint64_t tag, uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = tag;
    checkSyscall("epoll_ctl", ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event));
}

void drainEventFd(int fd) {
    uint64_t count = 0;
    [[maybe_unused]] auto read = ::read(fd, &count, sizeof count);
}
} // namespace

FrameServer::FrameServer(UniqueFd listener, Handlers handlers, Log& log, Limits limits)
    : listener_(std::move(listener)), handlers_(std::move(handlers)), log_(log), refusals_(log),
      peerLines_(log, std::chrono::minutes(1), "sent messages that could not be handled"), limits_(limits) {
    // On the listener, so that connections inherit it as they are accepted: then even
    // bytes sent before accept carry their sender's credentials.
    setPassCredentials(listener_.get());
    epoll_.reset(checkSyscall("epoll_create1", ::epoll_create1(EPOLL_CLOEXEC)));
    stop_.reset(checkSyscall("eventfd", ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)));
    checksDone_.reset(checkSyscall("eventfd", ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)));
    watchFd(epoll_.get(), listener_.get(), listenerTag, EPOLLIN);
    watchFd(epoll_.get(), stop_.get(), stopTag, EPOLLIN);
    watchFd(epoll_.get(), checksDone_.get(), checksDoneTag, EPOLLIN);
    checks_ = std::make_unique<PeerCheckPool>(limits_.concurrentChecks);
    thread_ = std::thread([this] { run(); });
}

FrameServer::~FrameServer() {
    uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(stop_.get(), &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    checks_.reset(); // running checks still use their connection's descriptor
}

int FrameServer::waitTimeout() {
    auto now = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> wake = refusals_.flush(now);
    auto earliest = [&wake](std::optional<std::chrono::steady_clock::time_point> at) {
        if (at && (!wake || *at < *wake)) wake = at;
    };
    earliest(peerLines_.flush(now));
    earliest(retryAcceptAt_);
    for (const auto& [id, connection] : connections_)
        if (connection->admitted) earliest(connection->lastActive + limits_.idleTimeout);
    if (!wake) return -1;
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(*wake - now).count();
    return static_cast<int>(std::clamp<long long>(wait, 0, 60'000));
}

void FrameServer::run() {
    epoll_event events[64];
    for (;;) {
        int n = ::epoll_wait(epoll_.get(), events, 64, waitTimeout());
        if (n < 0) {
            if (errno == EINTR) continue;
            log_.error("Transport stopped: " + errorText(errno));
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (retryAcceptAt_ && now >= *retryAcceptAt_) resumeAccepting();
        closeIdle(now);
        for (int i = 0; i < n; ++i) {
            uint64_t tag = events[i].data.u64;
            if (tag == stopTag) return;
            if (tag == listenerTag) {
                acceptAll();
                continue;
            }
            if (tag == checksDoneTag) {
                finishChecks();
                continue;
            }
            auto found = connections_.find(tag);
            if (found == connections_.end()) continue;
            Connection& connection = *found->second;
            if (events[i].events & EPOLLOUT) flush(connection, true);
            if (connections_.count(tag) && (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)))
                readFrom(connection);
        }
    }
}

void FrameServer::acceptAll() {
    // A bounded batch, so that a stream of connections cannot starve the clients' frames.
    for (int batch = 0; batch < 16 && accepting_; ++batch) {
        if (connections_.size() >= limits_.maxConnections) {
            pauseAccepting(true);
            return;
        }
        if (!acceptOne()) return;
    }
}

bool FrameServer::acceptOne() {
    int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        switch (errno) {
        case EAGAIN:
            return false;
        case EINTR:
        case ECONNABORTED:
            return true;
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            // The peer stays in the backlog; accepting again at once would fail again, for ever.
            log_.error("Not accepting connections for now: " + errorText(errno));
            pauseAccepting(false);
            return false;
        default:
            log_.error("accept: " + errorText(errno));
            return false;
        }
    }
    UniqueFd owned(fd);
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        log_.error("Peer refused: getsockopt(SO_PEERCRED): " + errorText(errno));
        return true;
    }
    if (credentials.uid != limits_.privilegedUser) {
        auto known = userConnections_.find(credentials.uid);
        const size_t open = known == userConnections_.end() ? 0 : known->second;
        if (open >= limits_.connectionsPerUser) {
            refuseAtOnce(std::move(owned), credentials.uid,
                         "This user has " + std::to_string(open) +
                             " connections to the helper open already, the most one user may have; "
                             "the connection is closed.");
            return true;
        }
        if (connections_.size() + limits_.reservedForPrivileged >= limits_.maxConnections) {
            refuseAtOnce(std::move(owned), credentials.uid,
                         "The helper has as many connections open as it serves; the connection is "
                         "closed. Try again later.");
            return true;
        }
    }
    try {
        // Also set on the connection itself, in case the listener's setting was not inherited.
        setPassCredentials(fd);
    } catch (const SystemError& error) {
        log_.error(std::string("Peer refused: ") + error.what());
        return true;
    }
    ++userConnections_[credentials.uid];
    auto connection = std::make_unique<Connection>(
        Connection{nextID_++, std::move(owned), credentials.uid, FrameBuffer(limits_.maxFrame), {}});
    Connection& added = *connection;
    connections_.emplace(added.id, std::move(connection));
    startCheck(added);
    return true;
}

void FrameServer::refuseAtOnce(UniqueFd fd, uid_t uid, const std::string& reason) {
    refusals_.refused(uid, "Peer refused (uid " + std::to_string(uid) + "): " + reason);
    // A fresh connection has room for one short frame; what does not fit is lost with it.
    std::string frame = handlers_.refusalReply ? handlers_.refusalReply(reason) : std::string();
    frame.push_back('\0');
    [[maybe_unused]] auto sent = ::send(fd.get(), frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

void FrameServer::refuse(Connection& connection, const std::string& reason) {
    refusals_.refused(connection.uid, "Connection closed (uid " + std::to_string(connection.uid) + ", pid " +
                                          std::to_string(connection.pid) + "): " + reason);
    connection.input.reset();
    charge(connection);
    connection.closing = true;
    send(connection, handlers_.refusalReply ? handlers_.refusalReply(reason) : std::string());
}

bool FrameServer::charge(Connection& connection) {
    const size_t capacity = connection.input.capacity();
    const size_t wanted = capacity > FrameBuffer::keptCapacity ? capacity - FrameBuffer::keptCapacity : 0;
    size_t& user = userBuffered_[connection.uid];
    if (wanted > connection.charged) {
        const size_t more = wanted - connection.charged;
        const bool privileged = connection.uid == limits_.privilegedUser;
        const size_t pool =
            privileged ? limits_.bufferedBytes : limits_.bufferedBytes - limits_.bufferedBytesReserved;
        if (buffered_ + more > pool || user + more > limits_.bufferedBytesPerUser) {
            if (user == 0) userBuffered_.erase(connection.uid);
            refuse(connection, "The helper is receiving as many large messages as it holds at once; the "
                               "connection is closed. Try again later.");
            return false;
        }
    }
    buffered_ = buffered_ - connection.charged + wanted;
    user = user - connection.charged + wanted;
    connection.charged = wanted;
    if (user == 0) userBuffered_.erase(connection.uid);
    return true;
}

void FrameServer::closeIdle(std::chrono::steady_clock::time_point now) {
    std::vector<ConnectionID> idle;
    for (const auto& [id, connection] : connections_)
        if (connection->admitted && now - connection->lastActive >= limits_.idleTimeout) idle.push_back(id);
    // Without a frame: the client may be sending a request this very moment, and would
    // take one for its reply. It sees the connection end and opens another.
    for (ConnectionID id : idle)
        close(id);
}

void FrameServer::startCheck(Connection& connection) {
    // The connection stays open and unwatched until its result is back, so its descriptor
    // is valid for the whole check; the destructor stops the pool before closing any.
    checks_->submit(connection.uid, [this, id = connection.id, fd = connection.fd.get()] {
        Admission admission;
        try {
            admission = handlers_.admit(fd);
        } catch (const std::exception& error) {
            admission = Admission{false, -1, error.what()};
        }
        {
            std::lock_guard lock(resultsMutex_);
            results_.push_back({id, std::move(admission)});
        }
        uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(checksDone_.get(), &one, sizeof one);
    });
}

void FrameServer::finishChecks() {
    drainEventFd(checksDone_.get());
    std::vector<CheckResult> done;
    {
        std::lock_guard lock(resultsMutex_);
        done.swap(results_);
    }
    for (CheckResult& result : done) {
        auto found = connections_.find(result.id);
        if (found == connections_.end()) continue;
        Connection& connection = *found->second;
        if (!result.admission.admitted) {
            refusals_.refused(connection.uid, "Peer refused (uid " + std::to_string(connection.uid) +
                                                  "): " + result.admission.refusal);
            close(connection.id);
            continue;
        }
        connection.admitted = true;
        connection.pid = result.admission.pid;
        connection.process = std::move(result.admission.process);
        connection.lastActive = std::chrono::steady_clock::now();
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = connection.id;
        if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, connection.fd.get(), &event) != 0) {
            log_.error("epoll_ctl: " + errorText(errno));
            close(connection.id);
        }
    }
}

void FrameServer::pauseAccepting(bool untilAConnectionCloses) {
    if (!untilAConnectionCloses) retryAcceptAt_ = std::chrono::steady_clock::now() + acceptRetry;
    if (!accepting_) return;
    accepting_ = false;
    epoll_event event{};
    event.events = 0; // stays registered, reports nothing
    event.data.u64 = listenerTag;
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, listener_.get(), &event);
}

void FrameServer::resumeAccepting() {
    retryAcceptAt_.reset();
    if (accepting_ || connections_.size() >= limits_.maxConnections) return;
    accepting_ = true;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = listenerTag;
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, listener_.get(), &event);
}

void FrameServer::readFrom(Connection& connection) {
    char buffer[65536];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    iovec vector{buffer, sizeof buffer};
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // The control buffer has room for credentials only: descriptors a peer sends are
    // never installed here (the kernel drops them and sets MSG_CTRUNC).
    ssize_t n = ::recvmsg(connection.fd.get(), &message, MSG_CMSG_CLOEXEC);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
        close(connection.id);
        return;
    }
    std::optional<pid_t> sender;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_CREDENTIALS &&
            header->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
            ucred credentials{};
            std::memcpy(&credentials, CMSG_DATA(header), sizeof credentials);
            sender = credentials.pid;
        }
    }
    // The kernel never joins bytes of different senders in one read, so these bytes all
    // come from `sender`.
    if (!sender || *sender != connection.pid) {
        refusals_.refused(connection.uid,
                          "Connection closed: a message came from " +
                              (sender ? "pid " + std::to_string(*sender) : std::string("an unknown sender")) +
                              ", not from the admitted peer (pid " + std::to_string(connection.pid) + ")");
        close(connection.id);
        return;
    }
    // A refused connection waits only for its last frame to go out: what it still sends
    // is read and dropped, never buffered or charged to its user.
    if (connection.closing) return;
    connection.lastActive = std::chrono::steady_clock::now();
    connection.input.append(std::string_view(buffer, static_cast<size_t>(n)));
    if (!charge(connection)) return;
    processFrames(connection);
}

void FrameServer::processFrames(Connection& connection) {
    const ConnectionID id = connection.id;
    handleFrames(connection);
    // Frames handed out may have given their buffer back.
    if (auto still = connections_.find(id); still != connections_.end()) charge(*still->second);
}

void FrameServer::handleFrames(Connection& connection) {
    const ConnectionID id = connection.id;
    // Stop while a reply is still waiting to be sent, so a peer that does not read
    // cannot make us buffer without bound; `flush` comes back here once it is out.
    while (connection.output.empty() && !connection.closing) {
        std::optional<std::string_view> frame = connection.input.next();
        if (!frame) {
            if (connection.input.oversized()) {
                refusals_.refused(connection.uid,
                                  "Frame over " + std::to_string(limits_.maxFrame) + " bytes refused (uid " +
                                      std::to_string(connection.uid) + "); connection closed");
                connection.input.reset();
                charge(connection);
                connection.closing = true;
                send(connection, handlers_.oversizeReply());
            }
            return;
        }
        if (handlers_.recheck && connection.process) {
            std::optional<std::string> refusal;
            try {
                refusal = handlers_.recheck(connection.process.get());
            } catch (const std::exception& error) {
                refusal = std::string("the client cannot be checked: ") + error.what();
            }
            if (refusal) {
                refuse(connection, *refusal);
                return;
            }
        }
        std::string reply = handlers_.handleFrame(Sender{id, connection.uid, peerLines_}, *frame);
        // The frame is answered: its memory goes back to the pool now, not once the reply
        // (which may wait for a slow reader) is out.
        connection.input.releaseWhenDone();
        charge(connection);
        send(connection, reply);
        if (!connections_.count(id)) return; // closed while sending
    }
}

void FrameServer::send(Connection& connection, std::string_view reply) {
    // A reply that took long to make is activity too: its connection is not idle while it waits to go out.
    connection.lastActive = std::chrono::steady_clock::now();
    connection.output.append(reply);
    connection.output.push_back('\0');
    flush(connection, false);
}

void FrameServer::flush(Connection& connection, bool resume) {
    while (!connection.output.empty()) {
        ssize_t n = ::send(connection.fd.get(), connection.output.data(), connection.output.size(),
                           MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) break;
            close(connection.id); // the peer went away; its reply is lost with it
            return;
        }
        connection.output.erase(0, static_cast<size_t>(n));
        connection.lastActive = std::chrono::steady_clock::now();
    }
    if (connection.output.empty() && connection.closing) {
        close(connection.id);
        return;
    }
    if (!watch(connection)) return;
    if (resume && connection.output.empty()) processFrames(connection);
}

bool FrameServer::watch(Connection& connection) {
    // While a reply is pending, wait for room to send it and read nothing more. Most
    // replies go out at once, and the watch then stays as it was: no call per request.
    const bool waitingToSend = !connection.output.empty();
    if (waitingToSend == connection.waitingToSend) return true;
    epoll_event event{};
    event.events = waitingToSend ? EPOLLOUT : EPOLLIN;
    event.data.u64 = connection.id;
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, connection.fd.get(), &event) != 0) {
        log_.error("epoll_ctl: " + errorText(errno) + "; connection closed");
        close(connection.id);
        return false;
    }
    connection.waitingToSend = waitingToSend;
    return true;
}

void FrameServer::close(ConnectionID id) {
    auto found = connections_.find(id);
    if (found == connections_.end()) return;
    Connection& connection = *found->second;
    if (connection.admitted) ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, connection.fd.get(), nullptr);
    buffered_ -= connection.charged;
    if (auto user = userBuffered_.find(connection.uid); user != userBuffered_.end()) {
        user->second -= connection.charged;
        if (user->second == 0) userBuffered_.erase(user);
    }
    if (auto user = userConnections_.find(connection.uid);
        user != userConnections_.end() && --user->second == 0)
        userConnections_.erase(user);
    connections_.erase(found);
    if (handlers_.closed) handlers_.closed(id);
    // A descriptor and a place are free again.
    resumeAccepting();
}

namespace {

// Removes a stale socket file at `path`; throws when another kind of file is there.
void removeStaleSocket(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return;
    if (!S_ISSOCK(info.st_mode)) throw SystemError("bind", EADDRINUSE);
    ::unlink(path.c_str());
}

} // namespace

UniqueFd listenOnUnixSocket(const std::string& path, std::optional<gid_t> group) {
    // The socket is made ready under a name of its own and renamed into place: whoever sees
    // `path` sees it listening with its final owner and mode, never the moment between.
    const std::string staging = path + ".new";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (staging.size() >= sizeof address.sun_path) throw SystemError("bind", ENAMETOOLONG);
    std::memcpy(address.sun_path, staging.c_str(), staging.size() + 1);
    files::ensureDirectory(std::filesystem::path(path).parent_path(), 0755);
    removeStaleSocket(path);
    removeStaleSocket(staging);
    UniqueFd fd(checkSyscall("socket", ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)));
    // Bound with no rights for others, then opened to the group.
    mode_t previous = ::umask(0177);
    int bound = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    int bindError = errno;
    ::umask(previous);
    if (bound != 0) throw SystemError("bind", bindError);
    try {
        // The group decides who may connect; without one only root can.
        checkSyscall("chown", ::chown(staging.c_str(), 0, group.value_or(0)));
        checkSyscall("chmod", ::chmod(staging.c_str(), 0660));
        checkSyscall("listen", ::listen(fd.get(), 128));
        checkSyscall("rename", ::rename(staging.c_str(), path.c_str()));
    } catch (...) {
        ::unlink(staging.c_str());
        throw;
    }
    return fd;
}

UniqueFd socketFromServiceManager() {
    const char* pid = std::getenv("LISTEN_PID");
    const char* count = std::getenv("LISTEN_FDS");
    if (!pid || !count || std::atol(pid) != ::getpid() || std::atoi(count) != 1) return {};
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    constexpr int firstPassedFd = 3;
    int flags = ::fcntl(firstPassedFd, F_GETFD);
    if (flags < 0) return {};
    ::fcntl(firstPassedFd, F_SETFD, flags | FD_CLOEXEC);
    int status = ::fcntl(firstPassedFd, F_GETFL);
    ::fcntl(firstPassedFd, F_SETFL, status | O_NONBLOCK);
    return UniqueFd(firstPassedFd);
}

std::optional<gid_t> groupNamed(const std::string& name) {
    std::vector<char> buffer(16384);
    for (;;) {
        group entry{};
        group* found = nullptr;
        int error = ::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (1u << 24)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0) throw SystemError("getgrnam_r", error);
        if (!found) return std::nullopt;
        return found->gr_gid;
    }
}

} // namespace qen
