#include "ifaces/IfconfigOutput.h"

#include "netconfig/InterfaceNames.h"
#include "netconfig/ServiceValidation.h"

namespace qen {

namespace {

bool isWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The text after the first `marker` up to the next white-space character or the end.
std::optional<std::string_view> wordAfter(std::string_view output, std::string_view marker) {
    size_t found = output.find(marker);
    if (found == std::string_view::npos) return std::nullopt;
    std::string_view rest = output.substr(found + marker.size());
    size_t end = 0;
    while (end < rest.size() && !isWhiteSpace(rest[end]))
        ++end;
    return rest.substr(0, end);
}

bool isLowerHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

bool hasMACForm(std::string_view text) {
    if (text.size() != 17) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i % 3 == 2 ? text[i] != ':' : !isLowerHexDigit(text[i])) return false;
    }
    return true;
}

} // namespace

std::optional<std::string> parseActiveMAC(std::string_view output) {
    auto word = wordAfter(output, "\tether ");
    if (!word) word = wordAfter(output, " ether ");
    if (!word) return std::nullopt;
    std::string mac(*word);
    for (char& c : mac)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!hasMACForm(mac) || mac == "02:00:00:00:00:00") return std::nullopt;
    return mac;
}

std::optional<std::string> parseParentInterface(std::string_view output) {
    auto name = wordAfter(output, "parent interface: ");
    if (!name || !isInterfaceName(*name)) return std::nullopt;
    return std::string(*name);
}

bool reportsInactiveStatus(std::string_view output) {
    return output.find("status: inactive") != std::string_view::npos;
}

} // namespace qen
