#include "diag/IcmpReply.h"

#include <gtest/gtest.h>
#include <vector>

namespace qen::icmp {
namespace {

constexpr uint16_t id = 0x1234;
constexpr uint16_t seq = 7;

// An IPv4 header of `ihl` words (only the first byte matters to the parser).
std::vector<uint8_t> ipHeader(int ihl) {
    std::vector<uint8_t> header(static_cast<size_t>(ihl) * 4, 0);
    if (header.empty()) header.resize(1);
    header[0] = static_cast<uint8_t>(0x40 | ihl);
    return header;
}

std::vector<uint8_t> icmpHeader(uint8_t type, uint16_t identifier, uint16_t sequence) {
    return {type,
            0,
            0,
            0,
            static_cast<uint8_t>(identifier >> 8),
            static_cast<uint8_t>(identifier),
            static_cast<uint8_t>(sequence >> 8),
            static_cast<uint8_t>(sequence)};
}

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<uint8_t> echoReply(uint16_t identifier = id, uint16_t sequence = seq, size_t payload = 9,
                               int ihl = 5) {
    return ipHeader(ihl) + icmpHeader(0, identifier, sequence) + std::vector<uint8_t>(payload, 0xAB);
}

// An error from a router: its header, the ICMP error header, then our quoted request.
std::vector<uint8_t> errorQuoting(uint8_t type, uint16_t identifier = id, uint16_t sequence = seq,
                                  int quotedIHL = 5, int ihl = 5) {
    return ipHeader(ihl) + icmpHeader(type, 0, 0) + ipHeader(quotedIHL) + icmpHeader(8, identifier, sequence);
}

std::vector<uint8_t> truncated(std::vector<uint8_t> bytes, size_t length) {
    bytes.resize(length);
    return bytes;
}

std::vector<uint8_t> withByte(std::vector<uint8_t> bytes, size_t offset, uint8_t value) {
    bytes[offset] = value;
    return bytes;
}

TEST(TraceAnswerType, AcceptsMatchingAnswers) {
    struct Case {
        const char* name;
        std::vector<uint8_t> datagram;
        uint8_t type;
    } cases[] = {
        {"echo reply", echoReply(), 0},
        {"echo reply without payload", echoReply(id, seq, 0), 0},
        {"echo reply behind IP options", echoReply(id, seq, 9, 15), 0},
        {"time exceeded", errorQuoting(11), 11},
        {"destination unreachable", errorQuoting(3), 3},
        {"quoted header with options", errorQuoting(11, id, seq, 6), 11},
        {"error behind IP options", errorQuoting(3, id, seq, 5, 8), 3},
        {"quoted request followed by more bytes", errorQuoting(11) + std::vector<uint8_t>(20, 1), 11},
    };
    for (const auto& c : cases) {
        auto type = traceAnswerType(c.datagram, id, seq);
        ASSERT_TRUE(type.has_value()) << c.name;
        EXPECT_EQ(*type, c.type) << c.name;
    }
}

TEST(TraceAnswerType, IgnoresEverythingElse) {
    struct Case {
        const char* name;
        std::vector<uint8_t> datagram;
    } cases[] = {
        {"empty", {}},
        {"20 bytes", std::vector<uint8_t>(20, 0x45)},
        {"header without ICMP part", truncated(echoReply(), 27)},
        {"options longer than the datagram", truncated(echoReply(id, seq, 9, 15), 64)},
        {"header length below 20 bytes", echoReply(id, seq, 9, 4)},
        {"header length zero", std::vector<uint8_t>{0x40} + std::vector<uint8_t>(40, 0)},
        {"wrong identifier", echoReply(id + 1)},
        {"wrong sequence", echoReply(id, seq + 1)},
        {"echo request (our own probe looped back)", ipHeader(5) + icmpHeader(8, id, seq)},
        {"redirect quoting our probe", errorQuoting(5)},
        {"source quench quoting our probe", errorQuoting(4)},
        {"time exceeded for another trace", errorQuoting(11, id + 1)},
        {"time exceeded for an older probe", errorQuoting(11, id, seq - 1)},
        {"time exceeded without quote", ipHeader(5) + icmpHeader(11, 0, 0)},
        {"quote cut inside the ICMP header", truncated(errorQuoting(11), 20 + 8 + 20 + 7)},
        {"quote cut inside the IP header", truncated(errorQuoting(11), 20 + 8 + 10)},
        {"quoted header length below 20", errorQuoting(11, id, seq, 2)},
        {"quoted header options beyond the end", withByte(errorQuoting(11), 28, 0x4F)},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(traceAnswerType(c.datagram, id, seq).has_value()) << c.name;
}

TEST(TraceAnswerType, SmallestAcceptedLayouts) {
    // Exactly 28 bytes: a header and a bare echo reply.
    EXPECT_EQ(traceAnswerType(echoReply(id, seq, 0), id, seq), 0);
    // Exactly header + 8 + quoted header + 8.
    auto error = errorQuoting(3);
    ASSERT_EQ(error.size(), 56u);
    EXPECT_EQ(traceAnswerType(error, id, seq), 3);
}

TEST(EchoReplyLength, GivesTheICMPLengthOfTheMatchingReply) {
    EXPECT_EQ(echoReplyLength(echoReply(id, seq, 548), id, seq), 556u);
    EXPECT_EQ(echoReplyLength(echoReply(id, seq, 0), id, seq), 8u);
    EXPECT_EQ(echoReplyLength(echoReply(id, seq, 100, 6), id, seq), 108u);
}

TEST(EchoReplyLength, IgnoresEverythingElse) {
    struct Case {
        const char* name;
        std::vector<uint8_t> datagram;
    } cases[] = {
        {"empty", {}},
        {"exactly 20 bytes", std::vector<uint8_t>(20, 0x45)},
        {"cut ICMP header", truncated(echoReply(), 27)},
        {"header length below 20", echoReply(id, seq, 9, 3)},
        {"options beyond the end", truncated(echoReply(id, seq, 0, 15), 40)},
        {"wrong identifier", echoReply(id ^ 0x8000)},
        {"wrong sequence", echoReply(id, 8)},
        {"fragmentation needed", errorQuoting(3)},
        {"time exceeded", errorQuoting(11)},
        {"echo request", ipHeader(5) + icmpHeader(8, id, seq)},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(echoReplyLength(c.datagram, id, seq).has_value()) << c.name;
}

} // namespace
} // namespace qen::icmp
