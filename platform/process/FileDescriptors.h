#pragma once
// Files opened for the helper's own use, as descriptors that close on exec.

#include "platform/base/UniqueFd.h"

#include <filesystem>

namespace qen::files {

// The file opened for reading when it is a regular file (after following links)
// with at least one execute permission bit; an empty descriptor otherwise (missing,
// unreadable, a directory or a device, not executable). Opening never blocks, not
// even on a FIFO. Never throws.
UniqueFd openExecutable(const std::filesystem::path& path);

// Opens an existing file for writing at its end. Throws SystemError("open") with the
// system's text when it cannot be opened.
UniqueFd openForAppending(const std::filesystem::path& path);

} // namespace qen::files
