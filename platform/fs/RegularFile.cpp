#include "platform/fs/RegularFile.h"

#include "platform/base/SystemError.h"

#include <string>
#include <sys/stat.h>

namespace qen {

NotARegularFile::NotARegularFile(const std::filesystem::path& path)
    : std::runtime_error(path.string() + " is not a regular file") {}

UniqueFd openRegularFileForReading(const std::filesystem::path& path, int directoryFd, FinalLink finalLink) {
    const int noFollow = finalLink == FinalLink::refuse ? O_NOFOLLOW : 0;
    UniqueFd reference(
        checkSyscall("open", ::openat(directoryFd, path.c_str(), O_PATH | noFollow | O_CLOEXEC)));
    struct stat info {};
    checkSyscall("fstat", ::fstat(reference.get(), &info));
    if (!S_ISREG(info.st_mode)) throw NotARegularFile(path);
    const std::string reopen = "/proc/self/fd/" + std::to_string(reference.get());
    // O_NOCTTY and O_NONBLOCK change nothing for a regular file; they are here so that
    // no later edit of the check above can turn this into a blocking or terminal open.
    return UniqueFd(
        checkSyscall("open", ::open(reopen.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)));
}

} // namespace qen
