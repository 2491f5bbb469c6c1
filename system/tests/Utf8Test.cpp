#include "system/Utf8.h"

#include <gtest/gtest.h>

namespace qen {
namespace {

TEST(DecodeUtf8, OneReplacementPerMaximalIllFormedSubpart) {
    const std::string fffd = "\uFFFD";
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"ascii", "hosts", "hosts"},
        {"valid multi-byte", "P\u0159\u00EDli\u0161 \u2013 \U0001F600",
         "P\u0159\u00EDli\u0161 \u2013 \U0001F600"},
        {"lone continuation", "a\x80z", "a" + fffd + "z"},
        {"invalid lead bytes", "\xC0\xC1\xF5\xFF", fffd + fffd + fffd + fffd},
        {"overlong two bytes", "\xC0\xAF", fffd + fffd},
        {"overlong three bytes", "\xE0\x80\xAF", fffd + fffd + fffd},
        {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
        {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"truncated three-byte sequence", "\xE2\x82", fffd},
        {"truncated four-byte then ascii", "\xF0\x9F\x98x", fffd + "x"},
        {"truncated then valid", "\xE2\x82\xC3\xA9", fffd + "\u00E9"},
        {"NUL stays", std::string("a\0b", 3), std::string("a\0b", 3)},
        {"empty", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeUtf8(c.bytes), c.text) << c.name;
}

} // namespace
} // namespace qen
