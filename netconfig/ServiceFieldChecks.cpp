#include "netconfig/ServiceValidation.h"
#include "protocol/UUIDText.h"
#include "protocol/Whitespace.h"

namespace qen {

bool isValidServiceID(std::string_view text) {
    return isUUIDText(text);
}

bool isValidServiceName(std::string_view text) {
    const auto trimmed = trimWhitespace(text);
    if (trimmed.empty() || containsControlCharacter(trimmed)) return false;
    // A grapheme cluster has at least one byte, so short texts need no segmentation.
    return trimmed.size() <= 80 || characterCount(trimmed) <= 80;
}

} // namespace qen
