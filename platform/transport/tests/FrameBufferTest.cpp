#include "platform/transport/FrameBuffer.h"

#include <gtest/gtest.h>

namespace qen {
namespace {

using namespace std::string_literals;

struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> frames;
    bool oversized;
};

TEST(FrameBuffer, SplitsAtNulBytesAcrossChunksAndRefusesLongFrames) {
    const Case cases[] = {
        {"one frame", {"abc\0"s}, {"abc"}, false},
        {"split across chunks", {"ab", "c\0d"s, "e\0"s}, {"abc", "de"}, false},
        {"empty frames", {"\0\0"s}, {"", ""}, false},
        {"incomplete tail waits", {"abc\0de"s}, {"abc"}, false},
        {"exactly the limit", {"12345678\0"s}, {"12345678"}, false},
        {"complete but too long", {"123456789\0"s}, {}, true},
        {"too long before its end arrives", {"12345", "6789"}, {}, true},
        {"good frame, then a long one", {"ok\0"s, "123456789"}, {"ok"}, true},
        {"consumed bytes dropped under a waiting tail",
         {"abc\0de"s, "f\0g\0"s, "h\0"s},
         {"abc", "def", "g", "h"},
         false},
        {"long frame counted from its own start", {"1234\0"s, "12345678"}, {"1234"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameBuffer buffer(8);
        std::vector<std::string> frames;
        for (const auto& chunk : c.chunks) {
            buffer.append(chunk);
            while (auto frame = buffer.next())
                frames.emplace_back(*frame);
        }
        EXPECT_EQ(frames, c.frames);
        EXPECT_EQ(buffer.oversized(), c.oversized);
    }
}

// A connection that once sent a long frame, or had one dropped, does not keep its memory;
// a long frame in progress takes not much more than its own length.
TEST(FrameBuffer, GivesALongFramesMemoryBackOnceItIsHandedOutOrDropped) {
    const size_t maxFrame = 4 << 20;
    FrameBuffer buffer(maxFrame);
    const std::string chunk(65536, 'x');
    for (size_t sent = 0; sent < maxFrame; sent += chunk.size())
        buffer.append(chunk);
    EXPECT_LE(buffer.capacity(), maxFrame + 2 * FrameBuffer::keptCapacity);
    buffer.append(std::string(1, '\0'));
    ASSERT_TRUE(buffer.next());
    EXPECT_FALSE(buffer.next());
    EXPECT_LE(buffer.capacity(), FrameBuffer::keptCapacity);

    buffer.append(std::string(1 << 20, 'y'));
    buffer.reset();
    EXPECT_LE(buffer.capacity(), FrameBuffer::keptCapacity);
    buffer.append(std::string("ok\0", 3));
    EXPECT_EQ(buffer.next(), "ok");
}

} // namespace
} // namespace qen
