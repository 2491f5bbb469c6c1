#include "protocol/UUIDText.h"

namespace qen {

namespace {
bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
} // namespace

bool isUUIDText(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphenPlace ? text[i] != '-' : !isHexDigit(text[i])) return false;
    }
    return true;
}

std::optional<std::string> canonicalUUIDText(std::string_view text) {
    if (!isUUIDText(text)) return std::nullopt;
    std::string upper(text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

} // namespace qen
