#include "platform/fs/DirectoryMove.h"

#include "platform/base/SystemError.h"
#include "platform/base/UniqueFd.h"
#include "platform/fs/OwnedFile.h"
#include "platform/fs/RegularFile.h"

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace qen {

namespace fs = std::filesystem;

namespace {

// Inside the directory being filled, so that moving its entries into place is a rename on
// one file system even where the two directories are separate mounts.
constexpr const char* stagingName = ".adopting";

std::vector<fs::path> entriesOf(const fs::path& directory) {
    std::vector<fs::path> entries;
    std::error_code error;
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path());
    if (error) throw SystemError("opendir", error.value());
    return entries;
}

void copyRegularFile(const fs::path& from, const fs::path& to, mode_t mode) {
    UniqueFd source = openRegularFileForReading(from);
    UniqueFd target = files::createFresh(to, mode);
    char buffer[65536];
    for (;;) {
        ssize_t count = ::read(source.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            throw SystemError("read", errno);
        }
        if (count == 0) break;
        for (ssize_t done = 0; done < count;) {
            ssize_t written = ::write(target.get(), buffer + done, static_cast<size_t>(count - done));
            if (written < 0) {
                if (errno == EINTR) continue;
                throw SystemError("write", errno);
            }
            done += written;
        }
    }
    checkSyscall("fsync", ::fsync(target.get()));
}

void copyTree(const fs::path& from, const fs::path& to) {
    for (const fs::path& entry : entriesOf(from)) {
        struct stat info {};
        checkSyscall("lstat", ::lstat(entry.c_str(), &info));
        const fs::path copy = to / entry.filename();
        const mode_t mode = info.st_mode & 07777;
        if (S_ISDIR(info.st_mode)) {
            checkSyscall("mkdir", ::mkdir(copy.c_str(), 0700));
            copyTree(entry, copy);
            checkSyscall("chmod", ::chmod(copy.c_str(), mode));
        } else if (S_ISREG(info.st_mode)) {
            copyRegularFile(entry, copy, mode);
        } else if (S_ISLNK(info.st_mode)) {
            std::error_code error;
            fs::copy_symlink(entry, copy, error);
            if (error) throw SystemError("symlink", error.value());
        }
        // Anything else is no data of a helper: left behind, never opened.
    }
}

void removeContent(const fs::path& directory) {
    for (const fs::path& entry : entriesOf(directory)) {
        std::error_code error;
        fs::remove_all(entry, error); // never follows links
        if (error) throw SystemError("unlink", error.value());
    }
}

void syncDirectory(const fs::path& directory) {
    UniqueFd fd(checkSyscall("open", ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    checkSyscall("fsync", ::fsync(fd.get()));
}

// `replace`: an entry of `from` takes the place of one of the same name in `to` (a directory
// there is removed first: a rename cannot replace a directory that has entries).
void copyThenRemove(const fs::path& from, const fs::path& to, bool replace) {
    struct stat info {};
    checkSyscall("lstat", ::lstat(from.c_str(), &info));
    if (::mkdir(to.c_str(), info.st_mode & 07777) != 0 && errno != EEXIST) throw SystemError("mkdir", errno);
    const fs::path staging = to / stagingName;
    std::error_code ignored;
    fs::remove_all(staging, ignored); // left by a copy that did not finish
    checkSyscall("mkdir", ::mkdir(staging.c_str(), 0700));
    try {
        copyTree(from, staging);
        syncDirectory(staging);
    } catch (const SystemError&) {
        // A copy that ran out of space must not keep that space: the helper still has to write
        // its journal there, and the next try starts over anyway.
        fs::remove_all(staging, ignored);
        throw;
    }
    for (const fs::path& entry : entriesOf(staging)) {
        const fs::path target = to / entry.filename();
        if (replace && isDirectoryEntry(target)) {
            std::error_code error;
            fs::remove_all(target, error);
            if (error) throw SystemError("unlink", error.value());
        }
        checkSyscall("rename", ::rename(entry.c_str(), target.c_str()));
    }
    checkSyscall("rmdir", ::rmdir(staging.c_str()));
    syncDirectory(to);
    removeContent(from);
    // A mount point cannot be removed from inside the sandbox that mounted it, nor an entry of
    // a read-only parent (EROFS: ProtectSystem=strict); empty, it is harmless.
    if (::rmdir(from.c_str()) != 0 && errno != EBUSY && errno != EROFS) throw SystemError("rmdir", errno);
}

} // namespace

bool isDirectoryEntry(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isEmptyDirectory(const fs::path& path) {
    if (!isDirectoryEntry(path)) return false;
    try {
        for (const fs::path& entry : entriesOf(path))
            if (entry.filename() != stagingName) return false;
        return true;
    } catch (const SystemError&) {
        return false;
    }
}

void moveWithoutReplacing(const fs::path& from, const fs::path& to) {
    checkSyscall("renameat2", ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE));
}

void adoptDirectory(const fs::path& from, const fs::path& to) {
    struct stat info {};
    const bool present = ::lstat(to.c_str(), &info) == 0;
    if (present && !isEmptyDirectory(to)) throw SystemError("rename", ENOTEMPTY);
    if (present) {
        std::error_code ignored;
        fs::remove_all(to / stagingName, ignored); // what a copy that did not finish left
    }
    // Onto an empty directory a plain rename replaces it in one step; it fails rather than
    // replace one that was filled meanwhile (ENOTEMPTY).
    const int renamed = present ? ::rename(from.c_str(), to.c_str())
                                : ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (renamed == 0) return;
    // EBUSY, EXDEV: either directory is a mount point of its own; EROFS: their parent is
    // read-only (a sandbox that makes only the two directories writable).
    if (errno != EBUSY && errno != EXDEV && errno != EROFS) throw SystemError("rename", errno);
    copyThenRemove(from, to, false);
}

void mergeDirectory(const fs::path& from, const fs::path& to) {
    if (!isDirectoryEntry(to)) throw SystemError("rename", ENOTDIR);
    copyThenRemove(from, to, true);
}

} // namespace qen
