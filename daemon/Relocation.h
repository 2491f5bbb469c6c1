#pragma once
// Moving from a development copy of the helper to the installed one. The root daemon
// must only ever run as the installed copy when one exists, and only an installed
// executable signed as this product's helper by the developer team is started.

#include "journal/Journal.h"
#include "platform/base/Log.h"
#include "platform/fs/SystemPaths.h"

#include <filesystem>
#include <string>
#include <vector>

namespace qen {

// Whether the regular file open on `fd`, found at `path`, is this product's helper:
// signed (signature at `path` + ".sig") with identifier AppID + ".Helper" by TeamID,
// under the anchor of `paths`. The bytes checked are read through `fd`, so run that fd,
// not the path. Fails closed: whatever cannot be read or checked is not valid. When
// `log` is given, a refusal is logged with its reason. Never throws.
bool isValidInstalledHelper(const SystemPaths& paths, int fd, const std::filesystem::path& path,
                            Log* log = nullptr);

// Called once by the process entry, on the main thread, before the daemon exists.
// `runningExecutable` is the running executable with its links resolved (empty when
// unknown); `arguments` are the command-line arguments without the program name.
//
// Returns when this copy goes on starting: it is the installed copy (by path or by
// being the same file), or there is no executable, valid installed copy. Otherwise it
// journals the switching event and replaces the process image with the installed copy,
// with the same arguments; that never returns. When the exec fails it journals the
// failure with the system's text and returns. Never throws.
void relocateToInstalledCopy(const SystemPaths& paths, Journal& journal, Log& log,
                             const std::filesystem::path& runningExecutable,
                             const std::vector<std::string>& arguments);

} // namespace qen
