#pragma once
// Moving a directory to a new name without ever replacing what is there.

#include <filesystem>

namespace qen {

// Whether `path` is a directory itself, not a symbolic link to one. Never throws.
bool isDirectoryEntry(const std::filesystem::path& path);

// Whether `path` is a directory (not a link to one) with no entries, or — after a copy
// that adoptDirectory() did not finish — with nothing but its staging directory.
// Never throws; false when it cannot be read.
bool isEmptyDirectory(const std::filesystem::path& path);

// Renames `from` to `to` in one step that fails, rather than replacing anything, when
// `to` exists (renameat2 with RENAME_NOREPLACE). Throws SystemError("renameat2", code):
// EEXIST when `to` exists, EXDEV when the two are on different file systems.
void moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Makes the content of the directory `from` the content of `to`, which is absent or an
// empty directory (isEmptyDirectory), and removes `from`. A rename where one is possible;
// where the kernel refuses it because either directory is a mount point of its own (EBUSY,
// EXDEV: the bind mounts a service sandbox makes) or their parent is read-only (EROFS: a
// sandbox that leaves only the two directories writable) the content is copied instead, then
// removed from `from`; `from` itself stays when it cannot go (an empty mount point).
//
// The copy goes into a staging directory inside `to` first and is moved into place only
// when complete, so a crash leaves `to` empty apart from the staging directory, and the
// next call starts over. Directories, regular files (with their mode; read without
// following links, see openRegularFileForReading) and symbolic links (as links) are copied;
// anything else (a FIFO, a socket, a device) is left behind, never opened. Throws
// SystemError with the failed call (NotARegularFile for a file that was swapped for
// something else while it was copied); a failure before the staging is moved into place
// leaves `from` whole.
void adoptDirectory(const std::filesystem::path& from, const std::filesystem::path& to);

// The same for a `to` that already holds entries (adoption tried again after the helper
// ran meanwhile): always copies, through the same staging directory; an entry of `from`
// replaces the one of the same name in `to`, the other entries of `to` stay. Throws
// SystemError (ENOTDIR when `to` is no directory).
void mergeDirectory(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace qen
