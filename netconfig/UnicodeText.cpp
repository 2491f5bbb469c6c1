#include "netconfig/UnicodeText.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace qen {

namespace {

// One UTF-8 sequence is at most four bytes, so a window of four bytes around the
// position is all ICU's macros ever need; the offsets stay small whatever the text's size.
constexpr std::size_t maxSequence = 4;

} // namespace

bool containsControlCharacter(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    std::size_t position = 0;
    while (position < text.size()) {
        const auto window = static_cast<std::int32_t>(std::min(maxSequence, text.size() - position));
        std::int32_t length = 0;
        UChar32 c = 0;
        U8_NEXT(bytes + position, length, window, c);
        if (c < 0) return true;
        const auto category = u_charType(c);
        if (category == U_CONTROL_CHAR || category == U_FORMAT_CHAR) return true;
        position += static_cast<std::size_t>(length);
    }
    return false;
}

std::size_t characterCount(std::string_view text) {
    if (text.empty()) return 0;
    // fromUTF8 replaces each malformed sequence with U+FFFD, one character each.
    const auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(
        text.data(), static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX))));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !breaks) return static_cast<std::size_t>(unicode.countChar32());
    breaks->setText(unicode);
    std::size_t count = 0;
    breaks->first();
    while (breaks->next() != icu::BreakIterator::DONE)
        ++count;
    return count;
}

} // namespace qen
