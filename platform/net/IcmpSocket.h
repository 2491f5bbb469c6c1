#pragma once
// A raw IPv4 ICMP socket (AF_INET, SOCK_RAW, IPPROTO_ICMP), as the path diagnostics
// use it: the kernel adds the IP header to what is sent, and every datagram read
// back still carries its IP header. One socket per trace or probe; not shared
// between threads.

#include "platform/base/UniqueFd.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>

namespace qen {

class IcmpSocket {
  public:
    using Clock = std::chrono::steady_clock;

    struct Datagram {
        size_t length = 0;   // bytes stored in the buffer (a longer datagram is cut)
        uint32_t sender = 0; // IPv4 address, first octet most significant
    };

    // Opens the socket; throws SystemError("socket", errno) when the kernel refuses
    // (EPERM without CAP_NET_RAW, for instance).
    static IcmpSocket open();

    // IP_TTL for the following sends; a refusal is ignored (the probe then goes out
    // with the previous value).
    void setTimeToLive(int ttl);

    // Every datagram leaves through this interface, whatever the routing table says
    // (SO_BINDTODEVICE). A refusal is ignored.
    void bindToInterface(const std::string& bsdName);

    // Sets the don't-fragment flag and sends sizes above the kernel's cached path MTU
    // anyway (IP_MTU_DISCOVER = IP_PMTUDISC_PROBE), so only the path decides what
    // passes. A refusal is ignored.
    void setDontFragment();

    // Sends `message` as the ICMP part of one datagram to `address` (port 0).
    // Returns the bytes sent, or -1 on failure.
    ssize_t sendTo(std::span<const uint8_t> message, uint32_t address);

    // Waits until a datagram can be read, at most until `deadline` (at least one
    // millisecond). False when the time ran out or the wait failed.
    bool waitReadable(Clock::time_point deadline);

    // Reads one waiting datagram without blocking; nothing when none could be read.
    std::optional<Datagram> receive(std::span<uint8_t> buffer);

  private:
    explicit IcmpSocket(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

} // namespace qen
