#pragma once
// The text a code signature signs: exactly
//     "identifier=<ID>\nsha256=<64 lowercase hex digits>\n"
// and nothing else. The parser is strict because the text decides which code
// runs as root: a second reading of the same bytes must be impossible.

#include <optional>
#include <string>
#include <string_view>

namespace qen {

struct SignedContent {
    static constexpr std::size_t maxIdentifierLength = 255;
    static constexpr std::size_t digestHexLength = 64;

    std::string identifier;
    std::string sha256Hex;

    // The content when `text` is exactly one valid identifier line and one
    // digest line, each ending in "\n"; nothing otherwise. Never throws
    // (apart from std::bad_alloc).
    static std::optional<SignedContent> parse(std::string_view text);

    // The exact text that parse() accepts. The fields must be valid.
    std::string format() const;

    bool operator==(const SignedContent&) const = default;
};

// 1 to 255 characters, each printable ASCII other than space (0x21–0x7E).
bool isValidSigningIdentifier(std::string_view identifier);

// 64 characters, each 0-9 or a-f.
bool isValidDigestHex(std::string_view hex);

} // namespace qen
