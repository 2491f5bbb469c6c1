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

bool matchesInterfacePattern(std::string_view name) {
    if (name.starts_with("vlan")) {
        name.remove_prefix(4);
    } else if (name.starts_with("en")) {
        name.remove_prefix(2);
    } else {
        return false;
    }
    if (name.empty() || name.size() > 3) return false;
    for (char c : name)
        if (c < '0' || c > '9') return false;
    return true;
}

bool isValidInterfaceName(std::string_view name, std::string_view family) {
    return matchesInterfacePattern(name) && name.starts_with(family);
}

} // namespace qen
