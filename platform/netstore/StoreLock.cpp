#include "platform/netstore/StoreLock.h"

#include "platform/base/SystemError.h"
#include "platform/fs/Files.h"
#include "platform/netstore/PreferencesError.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace qen {

StoreLock StoreLock::acquire(const std::filesystem::path& lockFile, bool wait) {
    try {
        files::ensureDirectory(lockFile.parent_path());
    } catch (const SystemError& error) {
        throw PreferencesError::posix(error.code());
    }
    UniqueFd fd(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
    if (!fd) throw PreferencesError::posix(errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) throw PreferencesError::posix(errno);
    if (!S_ISREG(info.st_mode)) throw PreferencesError::posix(EINVAL);
    if ((info.st_mode & 07777) != 0600 && ::fchmod(fd.get(), 0600) != 0) throw PreferencesError::posix(errno);
    while (::flock(fd.get(), LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) throw PreferencesError::status(PreferencesStatus::prefsBusy);
        throw PreferencesError::posix(errno);
    }
    return StoreLock(std::move(fd));
}

} // namespace qen
