#include "diag/IcmpReply.h"

#include "diag/IcmpMessage.h"

namespace qen::icmp {

namespace {

constexpr size_t minimumIPHeader = 20;

// The header length that the first byte of an IPv4 header announces. A value
// below the 20-byte minimum is no IPv4 header at all.
std::optional<size_t> ipHeaderLength(uint8_t firstByte) {
    size_t length = static_cast<size_t>(firstByte & 0x0F) * 4;
    if (length < minimumIPHeader) return std::nullopt;
    return length;
}

uint16_t bigEndian16(std::span<const uint8_t> bytes, size_t offset) {
    return static_cast<uint16_t>(bytes[offset] << 8 | bytes[offset + 1]);
}

// Identifier and sequence number of the echo message at `offset`, which the
// caller has checked to hold at least the 8 bytes of an ICMP header.
bool carries(std::span<const uint8_t> bytes, size_t offset, uint16_t identifier, uint16_t sequence) {
    return bigEndian16(bytes, offset + 4) == identifier && bigEndian16(bytes, offset + 6) == sequence;
}

} // namespace

std::optional<uint8_t> traceAnswerType(std::span<const uint8_t> datagram, uint16_t identifier,
                                       uint16_t sequence) {
    size_t length = datagram.size();
    if (length < minimumIPHeader + 1) return std::nullopt;
    auto h = ipHeaderLength(datagram[0]);
    if (!h || length < *h + headerLength) return std::nullopt;

    uint8_t type = datagram[*h];
    if (type == echoReplyType) {
        if (carries(datagram, *h, identifier, sequence)) return type;
        return std::nullopt;
    }
    if (type != destinationUnreachableType && type != timeExceededType) return std::nullopt;

    // The error quotes the IP header of our request and at least 8 bytes after it.
    size_t q = *h + headerLength;
    if (q >= length) return std::nullopt;
    auto quotedHeader = ipHeaderLength(datagram[q]);
    if (!quotedHeader) return std::nullopt;
    size_t r = q + *quotedHeader;
    if (r + headerLength > length) return std::nullopt;
    if (carries(datagram, r, identifier, sequence)) return type;
    return std::nullopt;
}

std::optional<size_t> echoReplyLength(std::span<const uint8_t> datagram, uint16_t identifier,
                                      uint16_t sequence) {
    size_t length = datagram.size();
    if (length <= minimumIPHeader) return std::nullopt;
    auto h = ipHeaderLength(datagram[0]);
    if (!h || length < *h + headerLength) return std::nullopt;
    if (datagram[*h] != echoReplyType || !carries(datagram, *h, identifier, sequence)) return std::nullopt;
    return length - *h;
}

} // namespace qen::icmp
