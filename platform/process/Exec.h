#pragma once
// The running program's own executable, and replacing the process image with a
// file that was opened (and checked) beforehand.

#include "platform/base/UniqueFd.h"

#include <filesystem>
#include <string>
#include <vector>

namespace qen {

// The running program's executable with every symbolic link resolved, from
// /proc/self/exe; empty when that cannot be read. Never throws.
std::filesystem::path runningExecutablePath();

// Whether the file open on `fd` is the running program's executable itself (the same
// device and inode), whatever name either was reached by. False when either cannot be
// stat'ed. Never throws.
bool isRunningExecutable(int fd);

// Opens `path` (links followed) for reading and later execution, close-on-exec. Returns
// an empty descriptor when it cannot be opened or is not a regular file with at least
// one execute permission bit. Never blocks on a FIFO or device; never throws.
UniqueFd openExecutableFile(const std::filesystem::path& path);

// Replaces the process image with the file open on `fd` (execveat with AT_EMPTY_PATH),
// passing `arguments` as the new argv (the first entry is the program name it sees) and
// the current environment. Running the descriptor rather than a path means that what
// runs is the file that was opened, even if its name now leads elsewhere. Standard
// output and error are flushed first. Returns only when the exec failed, by throwing
// SystemError("execveat", errno). As `fd` is close-on-exec, a script (#!) cannot be run
// this way (ENOENT): only binaries.
[[noreturn]] void executeFile(int fd, const std::vector<std::string>& arguments);

} // namespace qen
