#include "platform/transport/FrameServer.h"

#include "platform/base/SystemError.h"
#include "platform/fs/Files.h"
#include "platform/transport/FrameBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace qen {

struct FrameServer::Connection {
    ConnectionID id;
    UniqueFd fd;
    FrameBuffer input;
    std::string output;
    bool closing = false;       // close once `output` is sent
    bool waitingToSend = false; // watched for room to send rather than for input
};

namespace {
constexpr uint64_t listenerTag = 0;
constexpr uint64_t stopTag = UINT64_MAX;
} // namespace

FrameServer::FrameServer(UniqueFd listener, Handlers handlers, Log& log, size_t maxFrame)
    : listener_(std::move(listener)), handlers_(std::move(handlers)), log_(log), maxFrame_(maxFrame) {
    epoll_.reset(checkSyscall("epoll_create1", ::epoll_create1(EPOLL_CLOEXEC)));
    stop_.reset(checkSyscall("eventfd", ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)));
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = listenerTag;
    checkSyscall("epoll_ctl", ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, listener_.get(), &event));
    event.data.u64 = stopTag;
    checkSyscall("epoll_ctl", ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, stop_.get(), &event));
    thread_ = std::thread([this] { run(); });
}

FrameServer::~FrameServer() {
    uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(stop_.get(), &one, sizeof one);
    if (thread_.joinable()) thread_.join();
}

void FrameServer::run() {
    epoll_event events[64];
    for (;;) {
        int n = ::epoll_wait(epoll_.get(), events, 64, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            log_.error("Transport stopped: " + errorText(errno));
            return;
        }
        for (int i = 0; i < n; ++i) {
            uint64_t tag = events[i].data.u64;
            if (tag == stopTag) return;
            if (tag == listenerTag) {
                accept();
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

void FrameServer::accept() {
    int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        if (errno != EAGAIN && errno != EINTR) log_.error("accept: " + errorText(errno));
        return;
    }
    UniqueFd owned(fd);
    if (!handlers_.admit(fd)) return; // the refusal was logged with its reason
    auto connection =
        std::make_unique<Connection>(Connection{0, {}, FrameBuffer(maxFrame_), {}, false, false});
    connection->id = nextID_++;
    connection->fd = std::move(owned);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = connection->id;
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) != 0) {
        log_.error("epoll_ctl: " + errorText(errno));
        return;
    }
    connections_.emplace(connection->id, std::move(connection));
}

void FrameServer::readFrom(Connection& connection) {
    char buffer[65536];
    ssize_t n = ::recv(connection.fd.get(), buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
        close(connection.id);
        return;
    }
    connection.input.append(std::string_view(buffer, static_cast<size_t>(n)));
    processFrames(connection);
}

void FrameServer::processFrames(Connection& connection) {
    const ConnectionID id = connection.id;
    // Stop while a reply is still waiting to be sent, so a peer that does not read
    // cannot make us buffer without bound; `flush` comes back here once it is out.
    while (connection.output.empty() && !connection.closing) {
        std::optional<std::string> frame = connection.input.next();
        if (!frame) {
            if (connection.input.oversized()) {
                log_.error("Frame over " + std::to_string(maxFrame_) + " bytes refused; connection closed");
                connection.closing = true;
                send(connection, handlers_.oversizeReply());
            }
            return;
        }
        std::string reply = handlers_.handleFrame(id, *frame);
        send(connection, reply);
        if (!connections_.count(id)) return; // closed while sending
    }
}

void FrameServer::send(Connection& connection, std::string_view reply) {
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
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, found->second->fd.get(), nullptr);
    connections_.erase(found);
    if (handlers_.closed) handlers_.closed(id);
}

UniqueFd listenOnUnixSocket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) throw SystemError("bind", ENAMETOOLONG);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    files::ensureDirectory(std::filesystem::path(path).parent_path(), 0755);
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) throw SystemError("bind", EADDRINUSE);
        ::unlink(path.c_str());
    }
    UniqueFd fd(checkSyscall("socket", ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)));
    // Bind with no rights for others, then open it to the group: no window in which anyone may connect.
    mode_t previous = ::umask(0177);
    int bound = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    int bindError = errno;
    ::umask(previous);
    if (bound != 0) throw SystemError("bind", bindError);
    checkSyscall("chmod", ::chmod(path.c_str(), 0660));
    checkSyscall("listen", ::listen(fd.get(), 128));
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

UniqueFd connectToUnixSocket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) throw SystemError("connect", ENAMETOOLONG);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    UniqueFd fd(checkSyscall("socket", ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)));
    checkSyscall("connect", ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address));
    return fd;
}

} // namespace qen
