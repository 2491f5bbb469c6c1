#include "system/Utf8.h"

namespace qen {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The length of the well-formed sequence at `at`, or 0 when it is ill-formed; then
// `subpart` is the number of bytes that one U+FFFD replaces.
size_t wellFormedLength(std::string_view bytes, size_t at, size_t& subpart) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    unsigned char lead = byte(at);
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;  // overlong
        if (lead == 0xED) high = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;  // overlong
        if (lead == 0xF4) high = 0x8F; // above U+10FFFF
    } else {
        subpart = 1;
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        bool fits = at + i < bytes.size() && (i == 1 ? byte(at + i) >= low && byte(at + i) <= high
                                                     : byte(at + i) >= 0x80 && byte(at + i) <= 0xBF);
        if (!fits) {
            subpart = i;
            return 0;
        }
    }
    return length;
}

} // namespace

std::string decodeUtf8(std::string_view bytes) {
    std::string text;
    size_t at = 0;
    size_t copiedUpTo = 0;
    while (at < bytes.size()) {
        size_t subpart = 0;
        size_t length = wellFormedLength(bytes, at, subpart);
        if (length > 0) {
            at += length;
            continue;
        }
        if (text.capacity() == 0) text.reserve(bytes.size() + 16);
        text.append(bytes.substr(copiedUpTo, at - copiedUpTo));
        text.append(replacement);
        at += subpart;
        copiedUpTo = at;
    }
    if (copiedUpTo == 0) return std::string(bytes);
    text.append(bytes.substr(copiedUpTo));
    return text;
}

} // namespace qen
