#include "platform/net/KernelMTU.h"

#include "platform/base/SystemError.h"
#include "platform/base/UniqueFd.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace qen {

namespace {

// Copies the name into the request; false when it does not fit the kernel's field.
bool fillName(ifreq& request, const std::string& bsdName) {
    if (bsdName.empty() || bsdName.size() >= IFNAMSIZ) return false;
    if (bsdName.find('\0') != std::string::npos) return false;
    std::memcpy(request.ifr_name, bsdName.data(), bsdName.size());
    return true;
}

UniqueFd controlSocket() {
    return UniqueFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
}

// The kernel reports POSIX codes; anything outside the range strerror knows becomes EIO.
int posixCode(int code) {
    return code > 0 && code < 4096 ? code : EIO;
}

} // namespace

std::optional<int64_t> readKernelMTU(const std::string& bsdName) {
    ifreq request{};
    if (!fillName(request, bsdName)) return std::nullopt;
    UniqueFd fd = controlSocket();
    if (!fd) return std::nullopt;
    if (::ioctl(fd.get(), SIOCGIFMTU, &request) != 0) return std::nullopt;
    return request.ifr_mtu;
}

void setKernelMTU(const std::string& bsdName, int64_t mtu) {
    UniqueFd fd = controlSocket();
    if (!fd) throw SystemError("socket", EIO);
    ifreq request{};
    if (!fillName(request, bsdName)) throw SystemError("ioctl", EINVAL);
    if (mtu < 0 || mtu > std::numeric_limits<int>::max()) throw SystemError("ioctl", EINVAL);
    request.ifr_mtu = static_cast<int>(mtu);
    if (::ioctl(fd.get(), SIOCSIFMTU, &request) != 0) throw SystemError("ioctl", posixCode(errno));
}

} // namespace qen
