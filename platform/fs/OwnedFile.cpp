#include "platform/fs/OwnedFile.h"

#include "platform/base/SystemError.h"
#include "platform/base/UniqueFd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qen::files {

void writeOwnedFile(const std::filesystem::path& path, std::string_view bytes, mode_t mode, uid_t owner,
                    gid_t group) {
    UniqueFd fd(checkSyscall(
        "open", ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode)));
    while (!bytes.empty()) {
        ssize_t written = ::write(fd.get(), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            throw SystemError("write", errno);
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    checkSyscall("fchmod", ::fchmod(fd.get(), mode));
    checkSyscall("fchown", ::fchown(fd.get(), owner, group));
    checkSyscall("fsync", ::fsync(fd.get()));
}

} // namespace qen::files
