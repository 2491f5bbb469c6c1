#pragma once
// Writing a file whose mode and owner must be exact whatever the umask and whoever
// created it before, e.g. a system file prepared aside before it is renamed into place.

#include "platform/base/UniqueFd.h"

#include <filesystem>
#include <string_view>
#include <sys/types.h>

namespace qen::files {

// Creates `path` anew for writing: whatever stands there (a temporary left by an earlier
// run, or a link someone planted at the predictable name) is unlinked first, never
// written through; then the file is created with O_CREAT | O_EXCL | O_NOFOLLOW, so a
// link planted again in between fails the call instead of redirecting it. The mode is
// `mode` from the start (fchmod again, since the umask may narrow the open's mode).
// Throws SystemError naming the failed call ("unlink", "open", "fchmod").
UniqueFd createFresh(const std::filesystem::path& path, mode_t mode);

// Creates `path` with createFresh, sets the owner (fchown) and the mode on the same
// descriptor before a byte is written, so no secret ever sits in a file that someone
// else may read; then writes `bytes` and fsyncs, so a rename that follows never
// exposes an empty or partial file after a crash. Not atomic: a failure leaves whatever
// was written. Throws SystemError naming the failed call ("unlink", "open", "fchown",
// "fchmod", "write", "fsync").
void writeOwnedFile(const std::filesystem::path& path, std::string_view bytes, mode_t mode, uid_t owner,
                    gid_t group);

} // namespace qen::files
