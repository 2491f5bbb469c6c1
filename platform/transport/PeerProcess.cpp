#include "platform/transport/PeerProcess.h"

#include "platform/base/SystemError.h"
#include "platform/fs/Files.h"

#include <fcntl.h>
#include <stdexcept>
#include <string>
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
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERPIDFD, &fd, &length) == 0 && fd >= 0) return UniqueFd(fd);
    // Kernels before 6.5: taken right after accept, while the peer is still connected.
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

} // namespace qen
