#pragma once
// Turning bytes from outside (tool output, files) into text.

#include <string>
#include <string_view>

namespace qen {

// `bytes` as UTF-8 text: every ill-formed sequence becomes U+FFFD, one replacement per
// maximal ill-formed subpart (the Unicode recommendation, as the system's own decoders
// do), so decoding never fails. Valid input comes back unchanged.
std::string decodeUtf8(std::string_view bytes);

} // namespace qen
