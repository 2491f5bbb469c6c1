#include "platform/fs/RegularFile.h"

#include "platform/base/SystemError.h"

#include <cerrno>
#include <string>
#include <sys/stat.h>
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
    UniqueFd directory(checkSyscall("fcntl", ::fcntl(rootFd, F_DUPFD_CLOEXEC, 0)));
    const std::filesystem::path relative = path.relative_path();
    if (relative.empty()) throw NotARegularFile(path);
    const std::filesystem::path last = relative.filename();
    for (const auto& part : relative.parent_path()) {
        // ".." could climb out of the root; a link anywhere is refused (O_NOFOLLOW), never followed.
        if (part == ".." || part == ".") throw SystemError("open", EXDEV);
        directory.reset(checkSyscall(
            "open", ::openat(directory.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)));
    }
    if (last == ".." || last == ".") throw NotARegularFile(path);
    UniqueFd reference(
        checkSyscall("open", ::openat(directory.get(), last.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)));
    return reopenRegularFile(reference, path);
}

} // namespace qen
