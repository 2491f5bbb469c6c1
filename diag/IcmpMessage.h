#pragma once
// ICMP echo requests as the trace and the MTU probe send them. All multi-byte
// fields are big-endian.

#include <cstdint>
#include <span>
#include <vector>

namespace qen::icmp {

inline constexpr uint8_t echoReplyType = 0;
inline constexpr uint8_t destinationUnreachableType = 3;
inline constexpr uint8_t echoRequestType = 8;
inline constexpr uint8_t timeExceededType = 11;
inline constexpr size_t headerLength = 8;

// The Internet checksum (RFC 1071): the one's complement of the one's-complement sum
// of the bytes as big-endian 16-bit words, an odd last byte being the high byte of a
// final word.
uint16_t internetChecksum(std::span<const uint8_t> bytes);

// Type 8, code 0, the checksum over the whole message, identifier, sequence number,
// then the payload.
std::vector<uint8_t> echoRequest(uint16_t identifier, uint16_t sequence, std::span<const uint8_t> payload);

} // namespace qen::icmp
