#pragma once
// The character rules that the helper's text checks share. They are Unicode rules
// (ICU's character properties and grapheme clusters) and take UTF-8; malformed
// UTF-8 never reads out of bounds. Trimming white space is protocol/Whitespace.h.

#include <cstddef>
#include <string_view>

namespace qen {

// True when the text holds a control or format character (categories Cc, Cf),
// or is not well-formed UTF-8.
bool containsControlCharacter(std::string_view text);

// The number of user-perceived characters (extended grapheme clusters).
// Malformed bytes count as one character each.
std::size_t characterCount(std::string_view text);

} // namespace qen
