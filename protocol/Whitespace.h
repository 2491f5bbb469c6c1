#pragma once
// Trimming the horizontal white space around a value the client typed. The wire's own
// parsers (addresses, server lists) and the subsystems' checks share it, and it needs
// no Unicode library: the set is small and fixed.

#include <string_view>

namespace qen {

// Without leading and trailing horizontal white space: U+0009 and the space
// separators (general category Zs: U+0020, U+00A0, U+1680, U+2000–U+200A, U+202F,
// U+205F, U+3000). Line breaks are not white space here, so "10.0.0.1\n" keeps its
// line feed. Trimming stops at anything else, a malformed UTF-8 sequence included.
std::string_view trimWhitespace(std::string_view text);

} // namespace qen
