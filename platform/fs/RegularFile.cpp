#include "platform/fs/RegularFile.h"

#include "platform/base/SystemError.h"

#include <linux/openat2.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qen {

NotARegularFile::NotARegularFile(const std::filesystem::path& path)
    : std::runtime_error(path.string() + " is not a regular file") {}

namespace {

// The regular file `reference` (an O_PATH descriptor) names, opened for reading.
UniqueFd reopenRegularFile(const UniqueFd& reference, const std::filesystem::path& path) {
    struct stat info {};
    checkSyscall("fstat", ::fstat(reference.get(), &info));
    if (!S_ISREG(info.st_mode)) throw NotARegularFile(path);
    const std::string reopen = "/proc/self/fd/" + std::to_string(reference.get());
    // O_NOCTTY and O_NONBLOCK change nothing for a regular file; they are here so that
    // no later edit of the check above can turn this into a blocking or terminal open.
    return UniqueFd(
        checkSyscall("open", ::open(reopen.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)));
}

} // namespace

UniqueFd openRegularFileForReading(const std::filesystem::path& path, int directoryFd, FinalLink finalLink) {
    const int noFollow = finalLink == FinalLink::refuse ? O_NOFOLLOW : 0;
    UniqueFd reference(
        checkSyscall("open", ::openat(directoryFd, path.c_str(), O_PATH | noFollow | O_CLOEXEC)));
    return reopenRegularFile(reference, path);
}

UniqueFd openRegularFileInRoot(int rootFd, const std::filesystem::path& path) {
    open_how how{};
    how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
    const std::string relative = path.relative_path().string();
    UniqueFd reference(checkSyscall(
        "openat2", static_cast<int>(::syscall(SYS_openat2, rootFd, relative.c_str(), &how, sizeof how))));
    return reopenRegularFile(reference, path);
}

} // namespace qen
