#pragma once
// The character rules that the helper's text checks share. They are Unicode rules
// (ICU's character properties and grapheme clusters) and take UTF-8; malformed
// UTF-8 never reads out of bounds.

#include <cstddef>
#include <string_view>

namespace qen {

// Without leading and trailing horizontal white space: U+0009 and the space
// separators (general category Zs). Line breaks are not white space here, so
// "10.0.0.1\n" keeps its line feed. Trimming stops at a malformed sequence.
std::string_view trimWhitespace(std::string_view text);

// True when the text holds a control or format character (categories Cc, Cf),
// or is not well-formed UTF-8.
bool containsControlCharacter(std::string_view text);

// The number of user-perceived characters (extended grapheme clusters).
// Malformed bytes count as one character each.
std::size_t characterCount(std::string_view text);

} // namespace qen
