#include "platform/process/FileDescriptors.h"

#include "platform/base/SystemError.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace qen::files {

UniqueFd openExecutable(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return {};
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & 0111) == 0) return {};
    return fd;
}

UniqueFd openForAppending(const std::filesystem::path& path) {
    return UniqueFd(checkSyscall("open", ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY)));
}

} // namespace qen::files
