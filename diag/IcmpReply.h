#pragma once
// Reading the datagrams that a raw ICMP socket returns: the IPv4 header, then the
// ICMP message. Every byte comes from the network, so every offset is checked
// against the datagram's length before it is read; a datagram that does not fit
// the expected layout is simply not an answer.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace qen::icmp {

// The ICMP type of `datagram` when it answers the trace probe (identifier,
// sequence): an echo reply (0) carrying both numbers, or a destination-unreachable
// (3) or time-exceeded (11) message quoting an echo request that carries them.
// Nothing for any other datagram.
std::optional<uint8_t> traceAnswerType(std::span<const uint8_t> datagram, uint16_t identifier,
                                       uint16_t sequence);

// When `datagram` is the echo reply to (identifier, sequence): the length of its
// ICMP part (the datagram without the IP header). Nothing otherwise.
std::optional<size_t> echoReplyLength(std::span<const uint8_t> datagram, uint16_t identifier,
                                      uint16_t sequence);

} // namespace qen::icmp
