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

} // namespace
} // namespace qen
