#include "scan/ScanTarget.h"

#include "protocol/IPv4.h"

#include <arpa/inet.h>
#include <charconv>
#include <netinet/in.h>
#include <string>

namespace qen {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isAlphanumeric(char c) {
    return isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::string_view trimBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// A decimal integer as the standard parser reads it: optional sign, then digits only.
bool integerInRange(std::string_view text, long low, long high) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return false;
    for (char c : text)
        if (!isDigit(c)) return false;
    unsigned long magnitude = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error != std::errc() || end != text.data() + text.size()) return false;
    if (negative) return magnitude == 0 && low <= 0 && high >= 0;
    return magnitude >= static_cast<unsigned long>(low) && magnitude <= static_cast<unsigned long>(high);
}

// Takes 1 to 3 ASCII digits from the front of `text`.
bool takeDigits(std::string_view& text) {
    std::size_t count = 0;
    while (count < text.size() && count < 3 && isDigit(text[count]))
        ++count;
    if (count == 0) return false;
    text.remove_prefix(count);
    return true;
}

bool takeChar(std::string_view& text, char c) {
    if (text.empty() || text.front() != c) return false;
    text.remove_prefix(1);
    return true;
}

// ([0-9]{1,3}\.){3}[0-9]{1,3}-[0-9]{1,3}, the whole text. The octets are not range-checked.
bool isLastOctetRange(std::string_view text) {
    for (int i = 0; i < 3; ++i)
        if (!takeDigits(text) || !takeChar(text, '.')) return false;
    return takeDigits(text) && takeChar(text, '-') && takeDigits(text) && text.empty();
}

bool isIPv6Address(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return false;
    in6_addr address{};
    return inet_pton(AF_INET6, std::string(text).c_str(), &address) == 1;
}

// [A-Za-z0-9][A-Za-z0-9.-]{0,252}, the whole text.
bool isHostName(std::string_view text) {
    if (text.empty() || text.size() > 253 || !isAlphanumeric(text.front())) return false;
    for (char c : text)
        if (!isAlphanumeric(c) && c != '.' && c != '-') return false;
    return true;
}

} // namespace

bool isValidScanTarget(std::string_view text) {
    const auto target = trimBlanks(text);
    if (target.empty() || target.front() == '-' || target.size() > 255) return false;
    if (const auto slash = target.find('/'); slash != std::string_view::npos) {
        return integerInRange(target.substr(slash + 1), 16, 32) &&
               IPv4Address::parse(target.substr(0, slash)).has_value();
    }
    return isLastOctetRange(target) || IPv4Address::parse(target).has_value() || isIPv6Address(target) ||
           isHostName(target);
}

} // namespace qen
