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

// Writes `bytes` to a temporary file beside `path` (mode `mode`), fsyncs it and
// renames it over `path`, so a reader sees the old or the new file, never a part.
void writeAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644);

// Creates the directory and its missing parents with `mode`; existing ones are left as they are.
void ensureDirectory(const std::filesystem::path& path, mode_t mode = 0755);

bool exists(const std::filesystem::path& path);

} // namespace qen::files
