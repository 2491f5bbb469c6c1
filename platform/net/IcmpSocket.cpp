#include "platform/net/IcmpSocket.h"

#include "platform/base/SystemError.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace qen {

IcmpSocket IcmpSocket::open() {
    int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) throw SystemError("socket", errno);
    return IcmpSocket(UniqueFd(fd));
}

void IcmpSocket::setTimeToLive(int ttl) {
    int value = ttl;
    (void)::setsockopt(fd_.get(), IPPROTO_IP, IP_TTL, &value, sizeof value);
}

void IcmpSocket::bindToInterface(const std::string& bsdName) {
    (void)::setsockopt(fd_.get(), SOL_SOCKET, SO_BINDTODEVICE, bsdName.c_str(),
                       static_cast<socklen_t>(bsdName.size() + 1));
}

void IcmpSocket::setDontFragment() {
    int value = IP_PMTUDISC_PROBE;
    (void)::setsockopt(fd_.get(), IPPROTO_IP, IP_MTU_DISCOVER, &value, sizeof value);
}

ssize_t IcmpSocket::sendTo(std::span<const uint8_t> message, uint32_t address) {
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = 0;
    destination.sin_addr.s_addr = htonl(address);
    for (;;) {
        ssize_t sent = ::sendto(fd_.get(), message.data(), message.size(), 0,
                                reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
        if (sent < 0 && errno == EINTR) continue;
        return sent;
    }
}

bool IcmpSocket::waitReadable(Clock::time_point deadline) {
    for (;;) {
        auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (remaining < 1) remaining = 1;
        pollfd entry{fd_.get(), POLLIN, 0};
        int ready = ::poll(&entry, 1, static_cast<int>(remaining));
        if (ready < 0 && errno == EINTR) {
            if (Clock::now() >= deadline) return false;
            continue;
        }
        return ready > 0 && (entry.revents & POLLIN) != 0;
    }
}

std::optional<IcmpSocket::Datagram> IcmpSocket::receive(std::span<uint8_t> buffer) {
    sockaddr_in sender{};
    socklen_t senderLength = sizeof sender;
    ssize_t received = ::recvfrom(fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                                  reinterpret_cast<sockaddr*>(&sender), &senderLength);
    if (received < 0) return std::nullopt;
    Datagram datagram;
    datagram.length = static_cast<size_t>(received);
    if (senderLength >= sizeof sender && sender.sin_family == AF_INET)
        datagram.sender = ntohl(sender.sin_addr.s_addr);
    return datagram;
}

} // namespace qen
