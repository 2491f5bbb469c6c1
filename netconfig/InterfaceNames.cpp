#include "netconfig/InterfaceNames.h"

#include <algorithm>

namespace qen {

namespace {

// IFNAMSIZ less the terminating NUL.
constexpr std::size_t longestInterfaceName = 15;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isNameCharacter(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-' || c == '.';
}

} // namespace

bool isInterfaceName(std::string_view name) {
    if (name.empty() || name.size() > longestInterfaceName) return false;
    // A leading '-' would read as an option, a leading '.' as "." or ".." or a hidden file.
    if (name.front() == '-' || name.front() == '.') return false;
    return std::all_of(name.begin(), name.end(), isNameCharacter);
}

bool isHelperVLANName(std::string_view name) {
    if (!name.starts_with("vlan")) return false;
    const auto number = name.substr(4);
    return !number.empty() && number.size() <= 3 && std::all_of(number.begin(), number.end(), isDigit);
}

bool isValidInterfaceName(std::string_view name, InterfaceFamily family,
                          std::span<const std::string> storeVLANs) {
    if (!isInterfaceName(name)) return false;
    const bool isVLAN =
        isHelperVLANName(name) || std::find(storeVLANs.begin(), storeVLANs.end(), name) != storeVLANs.end();
    return family == InterfaceFamily::vlan ? isVLAN : !isVLAN;
}

} // namespace qen
