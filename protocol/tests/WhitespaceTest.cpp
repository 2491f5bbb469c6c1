#include "protocol/Whitespace.h"

#include <gtest/gtest.h>

namespace qen {
namespace {

TEST(Whitespace, TrimsTabsAndSpaceSeparatorsOnly) {
    // Each case on one line, its pieces as they are joined.
    // clang-format off
    const struct {
        std::string_view name, text, trimmed;
    } cases[] = {
        {"empty", "", ""},
        {"all white space", " \t \t", ""},
        {"spaces and tabs", "\t 10.0.0.1 \t", "10.0.0.1"},
        {"no-break space", "\xC2\xA0" "a" "\xC2\xA0", "a"},
        {"ogham space mark", "\xE1\x9A\x80" "a", "a"},
        {"en quad to hair space", "\xE2\x80\x80\xE2\x80\x8A" "a" "\xE2\x80\x85", "a"},
        {"narrow no-break space", "a" "\xE2\x80\xAF", "a"},
        {"medium mathematical space", "\xE2\x81\x9F" "a", "a"},
        {"ideographic space", "\xE3\x80\x80" "a" "\xE3\x80\x80", "a"},
        {"inner white space stays", " a b ", "a b"},
        {"line feed is not white space", " 10.0.0.1\n", "10.0.0.1\n"},
        {"carriage return is not white space", "\r a", "\r a"},
        {"zero-width space is a format character", "\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a"},
        {"line separator is not a space separator", "\xE2\x80\xA8" "a", "\xE2\x80\xA8" "a"},
        {"stops at a malformed sequence", " \xE2\x80 a", "\xE2\x80 a"},
        {"a lone continuation byte stays", "\x80 ", "\x80"},
        {"a truncated no-break space stays", "a\xC2", "a\xC2"},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(trimWhitespace(c.text), c.trimmed) << c.name;
}

} // namespace
} // namespace qen
