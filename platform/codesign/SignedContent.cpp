#include "platform/codesign/SignedContent.h"

#include <algorithm>

namespace qen {

namespace {

constexpr std::string_view identifierPrefix = "identifier=";
constexpr std::string_view digestPrefix = "sha256=";

bool consume(std::string_view& text, std::string_view prefix) {
    if (!text.starts_with(prefix)) return false;
    text.remove_prefix(prefix.size());
    return true;
}

} // namespace

bool isValidSigningIdentifier(std::string_view identifier) {
    return !identifier.empty() && identifier.size() <= SignedContent::maxIdentifierLength &&
           std::all_of(identifier.begin(), identifier.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

bool isValidDigestHex(std::string_view hex) {
    return hex.size() == SignedContent::digestHexLength && std::all_of(hex.begin(), hex.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::optional<SignedContent> SignedContent::parse(std::string_view text) {
    if (!consume(text, identifierPrefix)) return std::nullopt;
    std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view identifier = text.substr(0, end);
    if (!isValidSigningIdentifier(identifier)) return std::nullopt;
    text.remove_prefix(end + 1);

    if (!consume(text, digestPrefix)) return std::nullopt;
    if (text.size() != digestHexLength + 1 || text.back() != '\n') return std::nullopt;
    std::string_view digest = text.substr(0, digestHexLength);
    if (!isValidDigestHex(digest)) return std::nullopt;
    return SignedContent{std::string(identifier), std::string(digest)};
}

std::string SignedContent::format() const {
    std::string text;
    text.reserve(identifierPrefix.size() + identifier.size() + digestPrefix.size() + sha256Hex.size() + 2);
    text.append(identifierPrefix).append(identifier).append("\n");
    text.append(digestPrefix).append(sha256Hex).append("\n");
    return text;
}

} // namespace qen
