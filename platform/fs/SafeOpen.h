#pragma once
// Opening a file that someone else may have named, as root. Opening alone can act:
// a device node may reset hardware when it is opened and closed (a watchdog reboots
// the machine), and a FIFO blocks the opener until a writer comes. So the path is
// first pinned without opening what it names, its type is checked on that pin, and
// only a regular file is opened for reading.

#include "platform/base/UniqueFd.h"

#include <filesystem>

namespace qen {

// A read-only descriptor (O_CLOEXEC | O_NOCTTY) of the regular file at `path`. The last
// component is never followed: a symbolic link there is refused. Opened with
// O_PATH | O_NOFOLLOW, checked with fstat, then reopened through /proc/self/fd/N, so the
// file that was checked is the file that is opened, and nothing but a regular file is
// ever opened for reading. Throws SystemError: "open" with the system's error for a
// path that cannot be pinned or reopened; "fstat" when the pin cannot be examined;
// "open" with ELOOP for a symbolic link, EISDIR for a directory and ENXIO for a device,
// FIFO or socket.
UniqueFd openRegularFileNoFollow(const std::filesystem::path& path);

} // namespace qen
