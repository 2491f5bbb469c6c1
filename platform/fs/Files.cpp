#include "platform/fs/Files.h"

#include "platform/base/SystemError.h"
#include "platform/base/UniqueFd.h"
#include "platform/fs/OwnedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qen::files {

namespace fs = std::filesystem;

int readAll(int fd, std::string& bytes) {
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return 0;
        bytes.append(buffer, static_cast<size_t>(n));
    }
}

namespace {

// The whole file into `bytes`; 0, or the errno of the open or read that failed.
int readWhole(const fs::path& path, std::string& bytes) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return errno;
    return readAll(fd.get(), bytes);
}

} // namespace

std::optional<std::string> readFile(const fs::path& path) {
    std::string bytes;
    if (readWhole(path, bytes) != 0) return std::nullopt;
    return bytes;
}

std::optional<std::string> readFileIfExists(const fs::path& path) {
    std::string bytes;
    if (const int error = readWhole(path, bytes); error == ENOENT)
        return std::nullopt;
    else if (error != 0)
        throw SystemError("read", error);
    return bytes;
}

static void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw SystemError("write", errno);
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

static void replaceThroughTemporary(const fs::path& path, std::string_view bytes, mode_t mode, bool durable) {
    fs::path temporary = path;
    temporary += ".tmp-" + std::to_string(::getpid());
    // The name is predictable: a stale file or a planted link there is replaced, never written through.
    UniqueFd fd = createFresh(temporary, mode);
    try {
        writeAll(fd.get(), bytes);
        if (durable) checkSyscall("fsync", ::fsync(fd.get()));
        fd.reset();
        checkSyscall("rename", ::rename(temporary.c_str(), path.c_str()));
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    if (!durable) return;
    // The rename lives in the directory: until the directory is on disk too, a crash of the
    // machine may bring back the old file.
    const fs::path directory = path.has_parent_path() ? path.parent_path() : fs::path(".");
    UniqueFd parent(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent) throw SystemError("open", errno);
    // Some file systems cannot sync a directory; what they keep is theirs to keep.
    if (::fsync(parent.get()) != 0 && errno != EINVAL) throw SystemError("fsync", errno);
}

void writeAtomically(const fs::path& path, std::string_view bytes, mode_t mode) {
    replaceThroughTemporary(path, bytes, mode, true);
}

void replaceAtomically(const fs::path& path, std::string_view bytes, mode_t mode) {
    replaceThroughTemporary(path, bytes, mode, false);
}

void ensureDirectory(const fs::path& path, mode_t mode) {
    if (path.empty()) return;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return;
        throw SystemError("mkdir", ENOTDIR);
    }
    if (path.has_parent_path() && path.parent_path() != path) ensureDirectory(path.parent_path(), mode);
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) throw SystemError("mkdir", errno);
    ::chmod(path.c_str(), mode); // umask must not narrow it
}

bool exists(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::optional<off_t> fileSize(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return info.st_size;
}

off_t appendToFile(const fs::path& path, std::string_view bytes, mode_t mode) {
    // Never through a link: whoever could plant one would have root append to a file of their choice.
    constexpr int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
    UniqueFd fd(::open(path.c_str(), flags));
    if (!fd && errno == ENOENT) {
        fd.reset(::open(path.c_str(), flags | O_CREAT | O_EXCL, mode));
        if (fd)
            checkSyscall("fchmod", ::fchmod(fd.get(), mode)); // umask must not narrow it
        else if (errno == EEXIST)
            fd.reset(::open(path.c_str(), flags)); // created by someone else meanwhile
    }
    if (!fd) throw SystemError("open", errno);
    writeAll(fd.get(), bytes);
    struct stat info {};
    checkSyscall("fstat", ::fstat(fd.get(), &info));
    return info.st_size;
}

} // namespace qen::files
