#pragma once
// What a Wi-Fi profile's keyfile says beyond its text: the SSID's two written forms, and
// whether the profile is one the helper may hold a secret in.

#include "platform/keyfile/KeyfileLines.h"

#include <string>
#include <string_view>

namespace qen {

// Whether a Wi-Fi profile may hold a secret the helper is given: only a system-wide one
// (empty `connection.permissions`), which every profile the helper writes is. A profile
// private to a user is that user's to read, so the helper neither lists, writes nor
// deletes it; for its SSID the helper makes a system-wide profile of its own.
bool mayHoldHelperSecret(const KeyfileLines& profile);

// The `ssid` key of a `[wifi]` section. NetworkManager writes an SSID of printable
// ASCII as text and any other as its bytes in decimal ("67;97;102;195;169;"); an SSID
// that would read back as such a list, or holds ';' or '\', is written as bytes too.
std::string encodeSSID(std::string_view ssid);
// Both forms; "\;" in the text form is a semicolon.
std::string decodeSSID(std::string_view raw);

} // namespace qen
