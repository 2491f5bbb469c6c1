#include "platform/transport/UnixSocket.h"

#include "platform/base/SystemError.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>

namespace qen {

UniqueFd connectToUnixSocket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) throw SystemError("connect", ENAMETOOLONG);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    UniqueFd fd(checkSyscall("socket", ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)));
    checkSyscall("connect", ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address));
    return fd;
}

} // namespace qen
