#pragma once
// The fingerprint of the NetworkManager store's contents: the SHA-256 (64 lower-case hex
// digits) of their compact JSON text (what Json::dump() gives). The text is streamed into
// the digest and never held whole: with a thousand profiles it is about a megabyte, and a
// fingerprint is kept by the store's last read and by every open reference.

#include "protocol/Json.h"

#include <string>

namespace qen::nm {

// Throws what Json::dump() throws for contents it cannot write (invalid UTF-8), and
// std::runtime_error when OpenSSL fails.
std::string contentsDigest(const Json& contents);

} // namespace qen::nm
