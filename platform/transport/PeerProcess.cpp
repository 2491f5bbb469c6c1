#include "platform/transport/PeerProcess.h"

#include "platform/base/SystemError.h"
#include "platform/fs/Files.h"
#include "platform/fs/RegularFile.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace qen {

namespace {

UniqueFd peerPidfd(int socketFd, pid_t pid) {
    int fd = -1;
    socklen_t length = sizeof fd;
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERPIDFD, &fd, &length) == 0) {
        if (fd < 0) throw std::runtime_error("the kernel gave no pidfd for the peer");
        return UniqueFd(fd);
    }
    // Only a kernel that lacks the option (before 6.5) may fall back to a pidfd taken by
    // number. Any other error means the kernel could not pin the peer, typically because
    // it has exited already; a pidfd by number would then name whoever holds that pid now.
    if (errno != ENOPROTOOPT) throw SystemError("getsockopt(SO_PEERPIDFD)", errno);
    return UniqueFd(checkSyscall("pidfd_open", static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))));
}

// The pid that a pidfd names now (-1 once the process has exited), from its fdinfo.
pid_t pidOfPidfd(int pidfd) {
    auto info = files::readFile("/proc/self/fdinfo/" + std::to_string(pidfd));
    if (!info) throw std::runtime_error("cannot read the pidfd's fdinfo");
    auto at = info->find("\nPid:");
    if (at == std::string::npos) throw std::runtime_error("the pidfd's fdinfo names no pid");
    return static_cast<pid_t>(std::stol(info->substr(at + 5)));
}

} // namespace

std::optional<std::string> injectedLoaderVariable(const PeerProcess& peer) {
    // /proc/<pid>/environ is the environment the process was started with, which is what
    // the dynamic loader acted on; what the process did to its variables later does not matter.
    UniqueFd fd(
        checkSyscall("open(environ)", ::openat(peer.procDirectory.get(), "environ", O_RDONLY | O_CLOEXEC)));
    static constexpr std::string_view names[] = {"LD_PRELOAD=", "LD_LIBRARY_PATH=", "LD_AUDIT="};
    std::string entryStart; // the first bytes of the entry being read, enough to compare
    bool inEntry = false;   // past the compared bytes of the current entry
    char buffer[16384];
    bool empty = true;
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw SystemError("read(environ)", errno);
        }
        // While a process is still inside execve the kernel shows no environment at all, so
        // an empty one cannot be told from one that is about to name LD_PRELOAD: refused.
        if (n == 0 && empty) throw SystemError("read(environ)", ENODATA);
        if (n == 0) return std::nullopt;
        empty = false;
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buffer[i];
            if (c == '\0') {
                entryStart.clear();
                inEntry = false;
                continue;
            }
            if (inEntry) continue;
            entryStart.push_back(c);
            for (std::string_view name : names)
                if (entryStart == name) return std::string(name.substr(0, name.size() - 1));
            if (c == '=' || entryStart.size() >= 16) inEntry = true;
        }
    }
}

std::optional<pid_t> tracerOf(int procDirectory) {
    UniqueFd fd(checkSyscall("open(status)", ::openat(procDirectory, "status", O_RDONLY | O_CLOEXEC)));
    // The status file is a few kilobytes; TracerPid comes early in it.
    char buffer[8192];
    size_t length = 0;
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer + length, sizeof buffer - length);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw SystemError("read(status)", errno);
        }
        if (n == 0 || (length += static_cast<size_t>(n)) == sizeof buffer) break;
    }
    std::string_view status(buffer, length);
    constexpr std::string_view key = "\nTracerPid:";
    const size_t at = status.find(key);
    if (at == std::string_view::npos) throw std::runtime_error("the process status names no tracer field");
    std::string_view value = status.substr(at + key.size());
    while (!value.empty() && (value.front() == '\t' || value.front() == ' '))
        value.remove_prefix(1);
    pid_t tracer = 0;
    for (char c : value) {
        if (c < '0' || c > '9') break;
        tracer = tracer * 10 + (c - '0');
    }
    if (tracer == 0) return std::nullopt;
    return tracer;
}

PeerProcess identifyPeer(int socketFd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    checkSyscall("getsockopt(SO_PEERCRED)",
                 ::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &credentials, &length));
    PeerProcess peer;
    peer.pid = credentials.pid;
    peer.uid = credentials.uid;
    if (peer.pid <= 0) throw std::runtime_error("the peer has no process id");
    peer.pidfd = peerPidfd(socketFd, peer.pid);
    std::string procPath = "/proc/" + std::to_string(peer.pid);
    peer.procDirectory.reset(
        checkSyscall("open(/proc/<pid>)", ::open(procPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    // Only now is it safe to trust the directory: the pidfd still names this pid, so the
    // directory opened above belongs to our peer and not to a process that reused its pid.
    if (pidOfPidfd(peer.pidfd.get()) != peer.pid) throw std::runtime_error("the peer process has gone away");
    peer.executable.reset(
        checkSyscall("open(exe)", ::openat(peer.procDirectory.get(), "exe", O_RDONLY | O_CLOEXEC)));
    char target[4096];
    ssize_t n = checkSyscall("readlink(exe)",
                             ::readlinkat(peer.procDirectory.get(), "exe", target, sizeof target - 1));
    peer.executablePath = std::string(target, static_cast<size_t>(n));
    return peer;
}

UniqueFd openPeerFile(const PeerProcess& peer, const std::filesystem::path& path) {
    UniqueFd root(checkSyscall("open(root)",
                               ::openat(peer.procDirectory.get(), "root", O_PATH | O_DIRECTORY | O_CLOEXEC)));
    return openRegularFileInRoot(root.get(), path);
}

} // namespace qen
