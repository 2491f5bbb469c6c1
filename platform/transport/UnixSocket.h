#pragma once
// The client's end of the helper's socket.

#include "platform/base/UniqueFd.h"

#include <string>

namespace qen {

// Connects to the Unix stream socket at `path`; throws SystemError ("connect" with
// ENAMETOOLONG for a path that does not fit, or the failing call's error).
UniqueFd connectToUnixSocket(const std::string& path);

} // namespace qen
