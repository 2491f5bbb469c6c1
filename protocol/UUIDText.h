#pragma once
// The standard text form of a UUID: 8-4-4-4-12 hexadecimal digits with hyphens.

#include <optional>
#include <string>
#include <string_view>

namespace qen {

// Exactly 36 characters in the 8-4-4-4-12 form; hexadecimal digits of either case.
bool isUUIDText(std::string_view text);

// The same UUID in upper case (the form the application's encoder writes), or
// nothing when the text is not a UUID.
std::optional<std::string> canonicalUUIDText(std::string_view text);

} // namespace qen
