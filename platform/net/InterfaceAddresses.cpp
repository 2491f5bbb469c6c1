#include "platform/net/InterfaceAddresses.h"

#include "platform/base/SystemError.h"
#include "platform/base/UniqueFd.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <memory>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace qen {

namespace {

// Builds one rtnetlink address request in a buffer aligned for the kernel's headers.
class AddressRequest {
  public:
    AddressRequest(uint16_t type, uint16_t flags, unsigned index, int prefix) {
        header().nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
        header().nlmsg_type = type;
        header().nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | NLM_F_ACK | flags);
        ifaddrmsg& message = *reinterpret_cast<ifaddrmsg*>(NLMSG_DATA(&header()));
        message.ifa_family = AF_INET;
        message.ifa_prefixlen = static_cast<unsigned char>(prefix);
        message.ifa_scope = RT_SCOPE_UNIVERSE;
        message.ifa_index = index;
    }

    void addAddress(uint16_t attribute, uint32_t address) {
        uint32_t networkOrder = htonl(address);
        size_t offset = NLMSG_ALIGN(header().nlmsg_len);
        auto* entry = reinterpret_cast<rtattr*>(bytes() + offset);
        entry->rta_type = attribute;
        entry->rta_len = static_cast<unsigned short>(RTA_LENGTH(sizeof networkOrder));
        std::memcpy(RTA_DATA(entry), &networkOrder, sizeof networkOrder);
        header().nlmsg_len = static_cast<uint32_t>(offset + RTA_ALIGN(entry->rta_len));
    }

    nlmsghdr& header() { return *reinterpret_cast<nlmsghdr*>(bytes()); }
    void setSequence(uint32_t sequence) { header().nlmsg_seq = sequence; }

  private:
    char* bytes() { return reinterpret_cast<char*>(storage_); }
    // Room for the headers and three address attributes.
    alignas(
        nlmsghdr) unsigned char storage_[NLMSG_SPACE(sizeof(ifaddrmsg)) + 3 * RTA_SPACE(sizeof(uint32_t))]{};
};

// Sends the request and waits for the kernel's acknowledgement; throws its error.
void transact(AddressRequest& request, const char* call) {
    UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!fd) throw SystemError("socket", EIO);
    timeval timeout{5, 0};
    (void)::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    static_assert(sizeof(pid_t) <= sizeof(uint32_t));
    uint32_t sequence = static_cast<uint32_t>(::getpid()) ^ static_cast<uint32_t>(::time(nullptr));
    request.setSequence(sequence);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do {
        sent = ::sendto(fd.get(), &request.header(), request.header().nlmsg_len, 0,
                        reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) throw SystemError(call, errno);

    alignas(nlmsghdr) unsigned char buffer[8192];
    for (;;) {
        ssize_t received = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (received < 0) {
            if (errno == EINTR) continue;
            throw SystemError(call, errno == EAGAIN || errno == EWOULDBLOCK ? EIO : errno);
        }
        if (received == 0) throw SystemError(call, EIO);
        size_t size = static_cast<size_t>(received);
        for (size_t offset = 0; offset + sizeof(nlmsghdr) <= size;) {
            nlmsghdr header;
            std::memcpy(&header, buffer + offset, sizeof header);
            if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > size - offset) break;
            if (header.nlmsg_seq == sequence && header.nlmsg_type == NLMSG_ERROR) {
                if (header.nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) throw SystemError(call, EIO);
                nlmsgerr answer;
                std::memcpy(&answer, buffer + offset + NLMSG_HDRLEN, sizeof answer);
                if (answer.error == 0) return;
                throw SystemError(call, answer.error < 0 && answer.error > -4096 ? -answer.error : EIO);
            }
            offset += NLMSG_ALIGN(header.nlmsg_len);
        }
    }
}

unsigned requireIndex(const std::string& bsdName) {
    auto index = interfaceIndex(bsdName);
    if (!index) throw SystemError("if_nametoindex", ENODEV);
    return *index;
}

} // namespace

std::optional<unsigned> interfaceIndex(const std::string& bsdName) {
    if (bsdName.empty() || bsdName.size() >= IFNAMSIZ || bsdName.find('\0') != std::string::npos)
        return std::nullopt;
    unsigned index = ::if_nametoindex(bsdName.c_str());
    if (index == 0) return std::nullopt;
    return index;
}

void addKernelAddress(const std::string& bsdName, uint32_t address, int prefix,
                      std::optional<uint32_t> broadcast) {
    if (prefix < 0 || prefix > 32) throw SystemError("RTM_NEWADDR", EINVAL);
    AddressRequest request(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL, requireIndex(bsdName), prefix);
    request.addAddress(IFA_LOCAL, address);
    request.addAddress(IFA_ADDRESS, address);
    if (broadcast) request.addAddress(IFA_BROADCAST, *broadcast);
    transact(request, "RTM_NEWADDR");
}

void removeKernelAddress(const std::string& bsdName, uint32_t address) {
    // Only the local address is named, so the kernel removes it whatever its prefix,
    // as the alias ioctl did.
    AddressRequest request(RTM_DELADDR, 0, requireIndex(bsdName), 0);
    request.addAddress(IFA_LOCAL, address);
    transact(request, "RTM_DELADDR");
}

std::vector<std::string> interfacesWithIPv4Address(uint32_t address) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return {};
    std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);
    std::vector<std::string> names;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_name) continue;
        const auto* inet = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (ntohl(inet->sin_addr.s_addr) == address) names.emplace_back(entry->ifa_name);
    }
    return names;
}

std::vector<InterfaceIPv4Address> ipv4AddressesOn(const std::string& bsdName) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) throw SystemError("getifaddrs", errno);
    std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);
    std::vector<InterfaceIPv4Address> addresses;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_name ||
            bsdName != entry->ifa_name)
            continue;
        const auto* inet = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        int prefix = 0;
        if (entry->ifa_netmask && entry->ifa_netmask->sa_family == AF_INET)
            prefix =
                __builtin_popcount(reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr);
        addresses.push_back({ntohl(inet->sin_addr.s_addr), prefix});
    }
    return addresses;
}

bool waitForIPv4Address(const std::string& bsdName, const InterfaceIPv4Address& wanted,
                        std::chrono::steady_clock::time_point until) {
    // Subscribed before the first look, so an address added in between still wakes it.
    UniqueFd events(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_IPV4_IFADDR;
    if (events && ::bind(events.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        events.reset();
    // Without notifications it looks again now and then.
    constexpr int lookAgainMs = 50;
    for (;;) {
        const auto present = ipv4AddressesOn(bsdName);
        if (std::find(present.begin(), present.end(), wanted) != present.end()) return true;
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return false;
        int waitMs = static_cast<int>(
            std::clamp<long long>(std::chrono::ceil<std::chrono::milliseconds>(left).count(), 1, INT_MAX));
        if (!events) waitMs = std::min(waitMs, lookAgainMs);
        pollfd watched{events ? events.get() : -1, POLLIN, 0};
        if (::poll(&watched, 1, waitMs) > 0 && (watched.revents & POLLIN)) {
            // What changed does not matter: the list is read again. A queue that overflowed
            // (ENOBUFS) is read again the same way.
            alignas(nlmsghdr) unsigned char buffer[8192];
            for (;;) {
                const ssize_t received = ::recv(events.get(), buffer, sizeof buffer, 0);
                if (received > 0 || (received < 0 && (errno == ENOBUFS || errno == EINTR))) continue;
                break;
            }
        }
    }
}

} // namespace qen
