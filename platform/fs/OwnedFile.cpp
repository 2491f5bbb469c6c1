#include "platform/fs/OwnedFile.h"

#include "platform/base/SystemError.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qen::files {

UniqueFd createFresh(const std::filesystem::path& path, mode_t mode) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw SystemError("unlink", errno);
    UniqueFd fd(checkSyscall(
        "open",
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode & 07777)));
    checkSyscall("fchmod", ::fchmod(fd.get(), mode & 07777));
    return fd;
}

void writeOwnedFile(const std::filesystem::path& path, std::string_view bytes, mode_t mode, uid_t owner,
                    gid_t group) {
    UniqueFd fd = createFresh(path, mode);
    checkSyscall("fchown", ::fchown(fd.get(), owner, group));
    // A change of owner may clear set-id bits: the mode is set once more, still before any content.
    checkSyscall("fchmod", ::fchmod(fd.get(), mode & 07777));
    while (!bytes.empty()) {
        ssize_t written = ::write(fd.get(), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            throw SystemError("write", errno);
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    checkSyscall("fsync", ::fsync(fd.get()));
}

} // namespace qen::files
