#pragma once
// Whether a hosts text may be written.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qen {

// The largest hosts text accepted, in bytes of UTF-8 (inclusive).
constexpr size_t maxHostsTextSize = 524288;

// Nothing when `text` may be written; otherwise why not, in the current language
// (first failing test wins): too large, a NUL character, or no enabled entry mapping
// exactly 127.0.0.1 to exactly "localhost".
std::optional<std::string> validateHostsText(std::string_view text);

} // namespace qen
