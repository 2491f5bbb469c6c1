#include "diag/IcmpMessage.h"

#include <gtest/gtest.h>
#include <string_view>
#include <vector>

namespace qen::icmp {
namespace {

std::vector<uint8_t> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(InternetChecksum, MatchesKnownValues) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint16_t expected;
    } cases[] = {
        {"RFC 1071 example", {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7}, 0x220d},
        {"empty", {}, 0xffff},
        {"odd last byte is the high byte", {0x01}, 0xfeff},
        {"carries fold more than once", {0xff, 0xff, 0xff, 0xff, 0x00, 0x01}, 0xfffe},
        {"all zero", {0, 0, 0, 0}, 0xffff},
    };
    for (const auto& c : cases)
        EXPECT_EQ(internetChecksum(c.bytes), c.expected) << c.name;
}

TEST(EchoRequest, TraceProbeLayout) {
    auto message = echoRequest(0xBEEF, 0x0102, bytesOf("QEN-trace"));
    ASSERT_EQ(message.size(), 17u);
    EXPECT_EQ(message[0], 8);
    EXPECT_EQ(message[1], 0);
    EXPECT_EQ(message[4], 0xBE);
    EXPECT_EQ(message[5], 0xEF);
    EXPECT_EQ(message[6], 0x01);
    EXPECT_EQ(message[7], 0x02);
    EXPECT_EQ(std::string(message.begin() + 8, message.end()), "QEN-trace");
    // A message with its checksum in place sums to zero.
    EXPECT_EQ(internetChecksum(message), 0);
}

TEST(EchoRequest, ChecksumIsComputedWithTheFieldZero) {
    auto message = echoRequest(1, 2, bytesOf("abc"));
    uint16_t stored = static_cast<uint16_t>(message[2] << 8 | message[3]);
    message[2] = message[3] = 0;
    EXPECT_EQ(internetChecksum(message), stored);
}

TEST(EchoRequest, LargePayloadStaysValid) {
    std::vector<uint8_t> payload(1472);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<uint8_t>(i % 256);
    auto message = echoRequest(65535, 65535, payload);
    EXPECT_EQ(message.size(), 1480u);
    EXPECT_EQ(internetChecksum(message), 0);
}

} // namespace
} // namespace qen::icmp
