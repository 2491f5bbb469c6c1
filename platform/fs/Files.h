#pragma once
// File operations the helper relies on. Each throws SystemError with the
// system's text unless it says otherwise.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace qen::files {

// The whole file, or nothing when it cannot be opened or read.
std::optional<std::string> readFile(const std::filesystem::path& path);
// Appends what is left to read of `fd` to `bytes`; 0, or the errno of the read that failed.
int readAll(int fd, std::string& bytes);
// The whole file, or nothing when it does not exist; any other failure to open or read it
// throws SystemError.
std::optional<std::string> readFileIfExists(const std::filesystem::path& path);

// Writes `bytes` to a temporary file beside `path` (created anew with exactly `mode`,
// see createFresh in OwnedFile.h), fsyncs it, renames it over `path` and fsyncs the
// directory, so a reader sees the old or the new file, never a part, and the new one
// survives a crash of the machine once this returns.
void writeAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644);

// The same without the fsync: a reader still sees the old or the new file, never a part,
// but after a crash of the machine the new file may be empty. For files that mean nothing
// after a restart anyway, such as a background job's output and result; the fsync would
// cost a journal commit, milliseconds, per file.
void replaceAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644);

// Creates the directory and its missing parents with `mode`; existing ones are left as they are.
void ensureDirectory(const std::filesystem::path& path, mode_t mode = 0755);

bool exists(const std::filesystem::path& path);

// The size of the file (following links), or nothing when it cannot be stat'ed.
std::optional<off_t> fileSize(const std::filesystem::path& path);

// Appends `bytes` through an O_APPEND descriptor, so writers in other processes cannot
// interleave inside it. A missing file is created with exactly `mode` (whatever the umask);
// a missing directory is not created (SystemError ENOENT). Returns the file's size after the
// write, from one fstat: the caller needs no second stat to see how big the file has grown.
off_t appendToFile(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644);

} // namespace qen::files
