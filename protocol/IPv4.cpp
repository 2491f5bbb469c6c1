#include "protocol/IPv4.h"

#include "protocol/Bilingual.h"
#include "protocol/Coding.h"
#include "protocol/Hashing.h"
#include "protocol/Whitespace.h"

#include <charconv>
#include <ostream>

namespace qen {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// One piece of the dotted form: 1–3 ASCII digits, at most 255, no leading zero.
std::optional<std::uint32_t> parseOctet(std::string_view piece) {
    if (piece.empty() || piece.size() > 3) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : piece) {
        if (!isDigit(c)) return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value > 255) return std::nullopt;
    if (piece.size() > 1 && piece.front() == '0') return std::nullopt;
    return value;
}

// The standard integer syntax: an optional sign and at least one digit, nothing else.
std::optional<std::int64_t> parseInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (!isDigit(c)) return std::nullopt;
    std::uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (negative) {
        if (magnitude > 9223372036854775808ULL) return std::nullopt;
        return static_cast<std::int64_t>(0 - magnitude);
    }
    if (magnitude > 9223372036854775807ULL) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

} // namespace

std::optional<IPv4Address> IPv4Address::parse(std::string_view text) {
    text = trimWhitespace(text);
    std::uint32_t value = 0;
    int pieces = 0;
    while (true) {
        const auto dot = text.find('.');
        const auto piece = text.substr(0, dot);
        if (++pieces > 4) return std::nullopt;
        const auto octet = parseOctet(piece);
        if (!octet) return std::nullopt;
        value = (value << 8) | *octet;
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    if (pieces != 4) return std::nullopt;
    return IPv4Address{value};
}

std::string IPv4Address::text() const {
    return std::to_string((value >> 24) & 0xFF) + "." + std::to_string((value >> 16) & 0xFF) + "." +
           std::to_string((value >> 8) & 0xFF) + "." + std::to_string(value & 0xFF);
}

std::string IPv4Subnet::text() const {
    return network.text() + "/" + std::to_string(prefix);
}

std::uint32_t maskForPrefix(std::int64_t prefix) {
    if (prefix <= 0) return 0;
    if (prefix >= 32) return 0xFFFFFFFFu;
    return 0xFFFFFFFFu << (32 - prefix);
}

std::optional<std::int64_t> prefixForMask(std::uint32_t mask) {
    if (mask == 0) return 0;
    const auto ones = static_cast<std::int64_t>(__builtin_popcount(mask));
    if (mask != maskForPrefix(ones)) return std::nullopt;
    return ones;
}

IPv4Address networkAddress(IPv4Address address, std::int64_t prefix) {
    return IPv4Address{address.value & maskForPrefix(prefix)};
}

IPv4Address broadcastAddress(IPv4Address network, std::int64_t prefix) {
    return IPv4Address{network.value | ~maskForPrefix(prefix)};
}

bool contains(const IPv4Subnet& subnet, IPv4Address address) {
    return (address.value & maskForPrefix(subnet.prefix)) == subnet.network.value;
}

std::optional<std::int64_t> parsePrefixOrMask(std::string_view text) {
    text = trimWhitespace(text);
    if (!text.empty() && text.front() == '/') text.remove_prefix(1);
    if (auto number = parseInteger(text)) {
        if (isValidPrefix(*number)) return number;
    }
    if (auto mask = IPv4Address::parse(text)) return prefixForMask(mask->value);
    return std::nullopt;
}

void to_json(Json& json, const IPv4Address& address) {
    json = address.text();
}

void from_json(const Json& json, IPv4Address& address) {
    const auto text = coding::decodeString(json);
    auto parsed = IPv4Address::parse(text);
    if (!parsed)
        throw DecodingError(DecodingError::Kind::dataCorrupted,
                            localized("Neplatná IPv4 adresa: " + text, "Invalid IPv4 address: " + text));
    address = *parsed;
}

void to_json(Json& json, const IPv4Subnet& subnet) {
    json = Json::object();
    json["network"] = subnet.network;
    json["prefix"] = subnet.prefix;
}

void from_json(const Json& json, IPv4Subnet& subnet) {
    coding::requireObject(json, "IPv4Subnet");
    IPv4Subnet decoded;
    decoded.network = coding::required<IPv4Address>(json, "network", "IPv4Address");
    decoded.prefix = coding::required<std::int64_t>(json, "prefix", "Int");
    subnet = decoded;
}

std::ostream& operator<<(std::ostream& stream, const IPv4Address& address) {
    return stream << address.text();
}
std::ostream& operator<<(std::ostream& stream, const IPv4Subnet& subnet) {
    return stream << subnet.text();
}

} // namespace qen

std::size_t std::hash<qen::IPv4Subnet>::operator()(const qen::IPv4Subnet& subnet) const noexcept {
    return qen::hashFields(subnet.network, subnet.prefix);
}
