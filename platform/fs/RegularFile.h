#pragma once
// Opening a file that someone else may have named or planted, as root.
//
// Opening a device node can act on hardware (a watchdog reboots the machine when it is
// opened and closed), opening a FIFO can block for ever, and a symbolic link can point
// anywhere. So the path is first opened with O_PATH | O_NOFOLLOW, which opens nothing
// but a reference to the inode; only when fstat says that inode is a regular file is it
// opened for reading, through /proc/self/fd/N, which reaches that same inode and no other.

#include "platform/base/UniqueFd.h"

#include <fcntl.h>
#include <filesystem>
#include <stdexcept>

namespace qen {

// The path names something other than a regular file (a symbolic link included).
class NotARegularFile : public std::runtime_error {
  public:
    explicit NotARegularFile(const std::filesystem::path& path);
};

// Whether a symbolic link as the last component is followed: never for a path another
// user could have chosen; `follow` only for root's own configuration (an anchor an
// administrator links from elsewhere), which still must end at a regular file.
enum class FinalLink { refuse, follow };

// Opens `path` (relative paths from `directoryFd`) read-only and close-on-exec. Throws
// NotARegularFile, or SystemError with the system's text when the path cannot be opened.
UniqueFd openRegularFileForReading(const std::filesystem::path& path, int directoryFd = AT_FDCWD,
                                   FinalLink finalLink = FinalLink::refuse);

// Opens the absolute `path` as a process whose root directory is `rootFd` sees it, for a
// file named by another process in its own mount namespace (through /proc/<pid>/root):
// walked one component at a time from that root, every directory opened with O_NOFOLLOW, so
// a symbolic link anywhere (or a "..") is refused rather than followed outside that root.
// For a path the kernel resolved itself (/proc/<pid>/exe) nothing legitimate is refused.
// (openat2's RESOLVE_IN_ROOT would follow links inside the root, but the service's
// system-call filter answers it with ENOSYS.) Throws as openRegularFileForReading does.
UniqueFd openRegularFileInRoot(int rootFd, const std::filesystem::path& path);

} // namespace qen
