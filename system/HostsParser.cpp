#include "system/HostsParser.h"

#include "platform/base/RandomUUID.h"
#include "protocol/IPv4.h"
#include "protocol/Whitespace.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <string>

namespace qen {

namespace {

constexpr size_t maxHostNameLength = 253;
constexpr size_t maxLabelLength = 63;

bool isLabelStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool isLabelCharacter(char c) {
    return isLabelStart(c) || c == '-';
}

bool isValidLabel(std::string_view label) {
    if (label.empty() || label.size() > maxLabelLength || !isLabelStart(label.front())) return false;
    for (char c : label.substr(1))
        if (!isLabelCharacter(c)) return false;
    return true;
}

bool isAddress(std::string_view field) {
    if (IPv4Address::parse(field)) return true;
    // inet_pton accepts no zone suffix ("%en0"), which an entry must not carry either.
    std::string text(field);
    in6_addr address{};
    return ::inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

bool isFieldSeparator(char c) {
    return c == ' ' || c == '\t';
}

} // namespace

bool isValidHostName(std::string_view name) {
    if (name.empty() || name.size() > maxHostNameLength) return false;
    if (name.back() == '.') name.remove_suffix(1);
    if (name.empty()) return false;
    while (true) {
        auto dot = name.find('.');
        if (!isValidLabel(name.substr(0, dot))) return false;
        if (dot == std::string_view::npos) return true;
        name.remove_prefix(dot + 1);
    }
}

std::optional<HostsEntry> parseHostsLine(std::string_view line) {
    std::string_view rest = trimWhitespace(line);
    bool enabled = true;
    if (!rest.empty() && rest.front() == '#') {
        enabled = false;
        rest.remove_prefix(std::min(rest.find_first_not_of('#'), rest.size()));
        rest = trimWhitespace(rest);
    }
    std::string_view comment;
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        comment = trimWhitespace(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }

    std::string_view address;
    std::string names;
    size_t fieldCount = 0;
    size_t at = 0;
    while (at < rest.size()) {
        if (isFieldSeparator(rest[at])) {
            ++at;
            continue;
        }
        size_t end = at;
        while (end < rest.size() && !isFieldSeparator(rest[end]))
            ++end;
        std::string_view field = rest.substr(at, end - at);
        at = end;
        if (fieldCount++ == 0) {
            if (!isAddress(field)) return std::nullopt;
            address = field;
            continue;
        }
        if (!isValidHostName(field)) return std::nullopt;
        if (!names.empty()) names.push_back(' ');
        names.append(field);
    }
    if (fieldCount < 2) return std::nullopt;
    return HostsEntry{randomUUID(), enabled, std::string(address), std::move(names), std::string(comment)};
}

std::vector<HostsLine> parseHostsText(std::string_view text) {
    std::vector<HostsLine> lines;
    size_t start = 0;
    while (true) {
        size_t end = text.find('\n', start);
        std::string_view piece =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (auto entry = parseHostsLine(piece))
            lines.push_back({std::move(*entry)});
        else
            lines.push_back({RawHostsLine{std::string(piece)}});
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (const RawHostsLine* last = lines.back().raw(); last && last->text.empty()) lines.pop_back();
    return lines;
}

} // namespace qen
