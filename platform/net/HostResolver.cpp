#include "platform/net/HostResolver.h"

#include <arpa/inet.h>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace qen {

std::optional<uint32_t> resolveIPv4(const std::string& host) {
    if (host.find('\0') != std::string::npos) return std::nullopt;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* results = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &results) != 0 || !results) return std::nullopt;
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(results, &::freeaddrinfo);
    const addrinfo* first = results;
    if (first->ai_family != AF_INET || !first->ai_addr || first->ai_addrlen < sizeof(sockaddr_in))
        return std::nullopt;
    return ntohl(reinterpret_cast<const sockaddr_in*>(first->ai_addr)->sin_addr.s_addr);
}

std::optional<std::string> reverseName(uint32_t address) {
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_port = 0;
    socketAddress.sin_addr.s_addr = htonl(address);
    char host[1025] = {};
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&socketAddress), sizeof socketAddress, host,
                      sizeof host, nullptr, 0, NI_NAMEREQD) != 0)
        return std::nullopt;
    return std::string(host);
}

bool isIPv6Literal(const std::string& text) {
    if (text.find('\0') != std::string::npos) return false;
    in6_addr parsed{};
    return ::inet_pton(AF_INET6, text.c_str(), &parsed) == 1;
}

} // namespace qen
