#include "protocol/Whitespace.h"

#include <array>

namespace qen {

namespace {

// Every horizontal white-space character in UTF-8. A malformed sequence can never
// equal one of them, so matching bytes is the same as decoding first.
// Four code points to a line read better than two.
// clang-format off
constexpr std::array<std::string_view, 17> whitespace{
    "\t",           " ",            "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
    "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xAF", "\xE2\x81\x9F",
};
// clang-format on
constexpr std::string_view ideographicSpace = "\xE3\x80\x80";

std::size_t leadingLength(std::string_view text) {
    for (auto space : whitespace)
        if (text.starts_with(space)) return space.size();
    return text.starts_with(ideographicSpace) ? ideographicSpace.size() : 0;
}

std::size_t trailingLength(std::string_view text) {
    for (auto space : whitespace)
        if (text.ends_with(space)) return space.size();
    return text.ends_with(ideographicSpace) ? ideographicSpace.size() : 0;
}

} // namespace

std::string_view trimWhitespace(std::string_view text) {
    while (std::size_t length = leadingLength(text))
        text.remove_prefix(length);
    while (std::size_t length = trailingLength(text))
        text.remove_suffix(length);
    return text;
}

} // namespace qen
