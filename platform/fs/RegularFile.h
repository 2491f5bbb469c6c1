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

// Opens the absolute `path` as a process whose root directory is `rootFd` sees it: every
// component, symbolic links included, resolves inside that root (openat2 RESOLVE_IN_ROOT;
// /proc's magic links are refused), and the last one must be a regular file itself. For a
// file named by another process in its own mount namespace, through /proc/<pid>/root.
// Throws as openRegularFileForReading does.
UniqueFd openRegularFileInRoot(int rootFd, const std::filesystem::path& path);

} // namespace qen
