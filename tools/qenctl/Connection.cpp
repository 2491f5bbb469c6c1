#include "tools/qenctl/Connection.h"

#include "platform/base/SystemError.h"
#include "platform/transport/UnixSocket.h"

#include <sys/socket.h>

namespace qenctl {

Connection::Connection(const std::string& socketPath) : fd_(qen::connectToUnixSocket(socketPath)) {}

void Connection::send(std::string_view frame) {
    std::string bytes(frame);
    bytes.push_back('\0');
    std::string_view rest = bytes;
    while (!rest.empty()) {
        ssize_t n = ::send(fd_.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw qen::SystemError("send", errno);
        }
        rest.remove_prefix(static_cast<size_t>(n));
    }
}

std::optional<std::string> Connection::receive() {
    for (;;) {
        auto end = pending_.find('\0');
        if (end != std::string::npos) {
            std::string frame = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return frame;
        }
        char buffer[65536];
        ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        pending_.append(buffer, static_cast<size_t>(n));
    }
}

} // namespace qenctl
