#pragma once
// The process at the other end of a Unix socket, pinned so that a reused pid can
// never be mistaken for it: its pidfd, its /proc directory (checked against the
// pidfd) and its executable opened through that directory.

#include "platform/base/UniqueFd.h"

#include <filesystem>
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

// Throws SystemError (or std::runtime_error for a pid that changed hands) when the
// peer cannot be pinned down.
PeerProcess identifyPeer(int socketFd);

} // namespace qen
