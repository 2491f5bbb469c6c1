#pragma once
// Writing a file whose mode and owner must be exact whatever the umask and whoever
// created it before, e.g. a system file prepared aside before it is renamed into place.

#include <filesystem>
#include <string_view>
#include <sys/types.h>

namespace qen::files {

// Creates or truncates `path` (never through a symbolic link), writes `bytes`, sets
// the mode with fchmod and the owner with fchown on the same descriptor, and fsyncs it,
// so a rename that follows never exposes an empty or partial file after a crash.
// Not atomic: a failure leaves whatever was written. Throws SystemError naming the
// failed call ("open", "write", "fchmod", "fchown", "fsync").
void writeOwnedFile(const std::filesystem::path& path, std::string_view bytes, mode_t mode, uid_t owner,
                    gid_t group);

} // namespace qen::files
