#include "platform/fs/SafeOpen.h"

#include "platform/base/SystemError.h"

#include <fcntl.h>
#include <string>
#include <sys/stat.h>

namespace qen {

UniqueFd openRegularFileNoFollow(const std::filesystem::path& path) {
    // O_PATH opens nothing: no driver's open runs, no FIFO waits, no atime changes.
    UniqueFd pinned(checkSyscall("open", ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)));
    struct stat info {};
    checkSyscall("fstat", ::fstat(pinned.get(), &info));
    if (S_ISLNK(info.st_mode)) throw SystemError("open", ELOOP);
    if (S_ISDIR(info.st_mode)) throw SystemError("open", EISDIR);
    if (!S_ISREG(info.st_mode)) throw SystemError("open", ENXIO);
    // Reopening the pin reaches this very inode, whatever happens to the path meanwhile.
    const std::string pin = "/proc/self/fd/" + std::to_string(pinned.get());
    return UniqueFd(checkSyscall("open", ::open(pin.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)));
}

} // namespace qen
