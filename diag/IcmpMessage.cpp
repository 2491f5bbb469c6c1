#include "diag/IcmpMessage.h"

#include <cstring>

namespace qen::icmp {

uint16_t internetChecksum(std::span<const uint8_t> bytes) {
    uint64_t sum = 0;
    size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2)
        sum += static_cast<uint32_t>(bytes[i]) << 8 | bytes[i + 1];
    if (i < bytes.size()) sum += static_cast<uint32_t>(bytes[i]) << 8;
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum & 0xFFFF);
}

std::vector<uint8_t> echoRequest(uint16_t identifier, uint16_t sequence, std::span<const uint8_t> payload) {
    std::vector<uint8_t> message(headerLength + payload.size());
    message[0] = echoRequestType;
    message[1] = 0;
    message[4] = static_cast<uint8_t>(identifier >> 8);
    message[5] = static_cast<uint8_t>(identifier);
    message[6] = static_cast<uint8_t>(sequence >> 8);
    message[7] = static_cast<uint8_t>(sequence);
    if (!payload.empty()) std::memcpy(message.data() + headerLength, payload.data(), payload.size());
    uint16_t checksum = internetChecksum(message);
    message[2] = static_cast<uint8_t>(checksum >> 8);
    message[3] = static_cast<uint8_t>(checksum);
    return message;
}

} // namespace qen::icmp
