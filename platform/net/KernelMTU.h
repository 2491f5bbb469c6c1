#pragma once
// The MTU of a running interface, read and written through the interface ioctls
// (SIOCGIFMTU / SIOCSIFMTU). Shared by the MTU setting of the configuration writer
// and by the MTU probe.

#include <cstdint>
#include <optional>
#include <string>

namespace qen {

// The kernel's MTU of `bsdName`, or nothing when the name is empty or longer than
// 15 bytes, the interface does not exist or the ioctl fails for any other reason.
std::optional<int64_t> readKernelMTU(const std::string& bsdName);

// Sets the kernel's MTU of `bsdName`. Throws SystemError with EIO when no socket can
// be opened, EINVAL for a name that is empty or longer than 15 bytes (or an MTU that
// does not fit the request), otherwise the ioctl's error number (EIO when it is not
// a known POSIX code).
void setKernelMTU(const std::string& bsdName, int64_t mtu);

} // namespace qen
