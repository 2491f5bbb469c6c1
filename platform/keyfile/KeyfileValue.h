#pragma once
// A value of GLib's key-file syntax as it stands in the text, and what it means.

#include <string>
#include <string_view>

namespace qen {

// GLib's string escapes: backslash, line breaks and tab, and a leading space as "\s"
// (the reader strips leading white space). A value cannot add a line or a key.
std::string escapeKeyfileValue(std::string_view value);
// The escapes GLib writes, and "\;" (a semicolon inside a list item); a backslash before
// any other character is kept as written.
std::string unescapeKeyfileValue(std::string_view raw);

} // namespace qen
