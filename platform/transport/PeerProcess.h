#pragma once
// The process at the other end of a Unix socket, pinned so that a reused pid can
// never be mistaken for it: its pidfd, its /proc directory (checked against the
// pidfd) and its executable opened through that directory.

#include "platform/base/UniqueFd.h"

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace qen {

struct PeerProcess {
    pid_t pid = -1;
    uid_t uid = 0;
    UniqueFd pidfd;
    UniqueFd procDirectory;
    UniqueFd executable;                  // opened read-only through procDirectory
    std::filesystem::path executablePath; // what /proc/<pid>/exe names
};

// The peer's pidfd comes from SO_PEERPIDFD; only a kernel without that option gets one by
// number (pidfd_open). Throws SystemError (or std::runtime_error for a pid that changed hands) when the
// peer cannot be pinned down.
PeerProcess identifyPeer(int socketFd);

// Opens the regular file `path` as the peer sees it: through its own root directory
// (/proc/<pid>/root, opened through the pinned /proc directory), so that a peer in another
// mount namespace (a service's PrivateTmp=, a container) is checked against its own file
// and not against whatever the helper's namespace holds at that path. Throws as
// openRegularFileInRoot does, or SystemError when the root cannot be opened.
UniqueFd openPeerFile(const PeerProcess& peer, const std::filesystem::path& path);

// The first of LD_PRELOAD, LD_LIBRARY_PATH and LD_AUDIT that the peer's initial
// environment sets (with any value), read through its pinned /proc directory: a signed
// executable run with code injected by the loader is not the signed program. Throws
// SystemError when the environment cannot be read, and (ENODATA) when it is empty: a
// process still inside execve shows none, so an empty one proves nothing.
std::optional<std::string> injectedLoaderVariable(const PeerProcess& peer);

// The process that traces the one whose /proc directory is `procDirectory` (the
// TracerPid line of its status), or nothing when none does: a traced client runs
// whatever code its tracer puts into it. Throws SystemError when the status cannot be
// read (the process has ended), std::runtime_error when it has no such line.
std::optional<pid_t> tracerOf(int procDirectory);

} // namespace qen
