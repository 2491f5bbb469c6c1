#include "platform/fs/DirectoryMove.h"

#include "platform/base/SystemError.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace qen {

bool isDirectoryEntry(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    checkSyscall("renameat2", ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE));
}

} // namespace qen
