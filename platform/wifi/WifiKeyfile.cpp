#include "platform/wifi/WifiKeyfile.h"

#include "platform/keyfile/KeyfileValue.h"

#include <charconv>
#include <optional>

namespace qen {

namespace {

// Decimal bytes separated by ';', the last one optionally followed by ';'.
std::optional<std::string> byteList(std::string_view raw) {
    if (raw.empty()) return std::nullopt;
    std::string bytes;
    while (!raw.empty()) {
        size_t end = raw.find(';');
        std::string_view item = raw.substr(0, end);
        unsigned number = 0;
        auto [rest, error] = std::from_chars(item.data(), item.data() + item.size(), number);
        if (item.empty() || error != std::errc{} || rest != item.data() + item.size() || number > 255)
            return std::nullopt;
        bytes.push_back(static_cast<char>(number));
        raw.remove_prefix(end == std::string_view::npos ? raw.size() : end + 1);
    }
    return bytes;
}

} // namespace

std::string encodeSSID(std::string_view ssid) {
    bool asText = !ssid.empty() && !byteList(ssid);
    for (char c : ssid)
        if (c < 0x20 || c > 0x7e || c == ';' || c == '\\') asText = false;
    // White space at either end would not survive a reader that trims it.
    if (asText && ssid.front() != ' ' && ssid.back() != ' ') return std::string(ssid);
    std::string list;
    for (char c : ssid) {
        list += std::to_string(static_cast<unsigned char>(c));
        list += ';';
    }
    return list;
}

std::string decodeSSID(std::string_view raw) {
    if (auto bytes = byteList(raw)) return *bytes;
    return unescapeKeyfileValue(raw);
}

bool mayHoldHelperSecret(const KeyfileLines& profile) {
    const std::string permissions = profile.value("connection", "permissions").value_or("");
    return permissions.find_first_not_of("; \t") == std::string::npos;
}

} // namespace qen
