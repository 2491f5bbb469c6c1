#pragma once
// Moving a directory to a new name without ever replacing what is there.

#include <filesystem>

namespace qen {

// Whether `path` is a directory itself, not a symbolic link to one. Never throws.
bool isDirectoryEntry(const std::filesystem::path& path);

// Renames `from` to `to` in one step that fails, rather than replacing anything, when
// `to` exists (renameat2 with RENAME_NOREPLACE). Throws SystemError("renameat2", code):
// EEXIST when `to` exists, EXDEV when the two are on different file systems.
void moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace qen
