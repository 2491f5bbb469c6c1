#include "platform/wifi/WifiKeyfile.h"

#include <charconv>

namespace qen {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && (isBlank(text.back()) || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// The name of a "[section]" line, or nothing for any other line.
std::optional<std::string_view> sectionName(std::string_view line) {
    line = trimmed(line);
    if (line.size() < 2 || line.front() != '[' || line.back() != ']') return std::nullopt;
    return line.substr(1, line.size() - 2);
}

bool isComment(std::string_view line) {
    line = trimmed(line);
    return line.empty() || line.front() == '#';
}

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

WifiKeyfile::WifiKeyfile(std::string_view text) {
    while (!text.empty()) {
        size_t end = text.find('\n');
        lines_.emplace_back(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
}

std::optional<WifiKeyfile::Location> WifiKeyfile::find(std::string_view section, std::string_view key) const {
    std::optional<Location> found;
    bool inSection = false;
    for (size_t i = 0; i < lines_.size(); ++i) {
        const std::string& line = lines_[i];
        if (auto name = sectionName(line)) {
            inSection = *name == section;
            continue;
        }
        if (!inSection || isComment(line)) continue;
        size_t equals = line.find('=');
        if (equals == std::string::npos || trimmed(std::string_view(line).substr(0, equals)) != key) continue;
        size_t start = equals + 1;
        while (start < line.size() && isBlank(line[start]))
            ++start;
        found = Location{i, start}; // a later line of the same key wins, as in GLib
    }
    return found;
}

std::optional<size_t> WifiKeyfile::sectionEnd(std::string_view section) const {
    std::optional<size_t> end;
    bool inSection = false;
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (auto name = sectionName(lines_[i])) inSection = *name == section;
        if (inSection && !trimmed(lines_[i]).empty()) end = i + 1;
    }
    return end;
}

std::optional<std::string> WifiKeyfile::rawValue(std::string_view section, std::string_view key) const {
    auto location = find(section, key);
    if (!location) return std::nullopt;
    std::string_view line = lines_[location->line];
    if (line.ends_with('\r')) line.remove_suffix(1);
    return std::string(line.substr(location->valueStart));
}

std::optional<std::string> WifiKeyfile::value(std::string_view section, std::string_view key) const {
    auto raw = rawValue(section, key);
    if (!raw) return std::nullopt;
    return unescapeKeyfileValue(*raw);
}

void WifiKeyfile::set(std::string_view section, std::string_view key, std::string_view value) {
    setRaw(section, key, escapeKeyfileValue(value));
}

void WifiKeyfile::setRaw(std::string_view section, std::string_view key, std::string_view rawValue) {
    std::string line = std::string(key) + "=" + std::string(rawValue);
    if (auto location = find(section, key)) {
        lines_[location->line] = std::move(line);
        return;
    }
    if (auto end = sectionEnd(section)) {
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(*end), std::move(line));
        return;
    }
    if (!lines_.empty() && !trimmed(lines_.back()).empty()) lines_.emplace_back();
    lines_.push_back("[" + std::string(section) + "]");
    lines_.push_back(std::move(line));
}

bool WifiKeyfile::remove(std::string_view section, std::string_view key) {
    bool removed = false;
    while (auto location = find(section, key)) {
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(location->line));
        removed = true;
    }
    return removed;
}

bool WifiKeyfile::hasSection(std::string_view section) const {
    for (const auto& line : lines_)
        if (sectionName(line) == section) return true;
    return false;
}

std::string WifiKeyfile::text() const {
    std::string text;
    for (const auto& line : lines_) {
        text += line;
        text += '\n';
    }
    return text;
}

std::string escapeKeyfileValue(std::string_view value) {
    std::string escaped;
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        switch (c) {
        case '\\':
            escaped += "\\\\";
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '\r':
            escaped += "\\r";
            break;
        case '\t':
            escaped += "\\t";
            break;
        case ' ':
            escaped += i == 0 ? "\\s" : " ";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

std::string unescapeKeyfileValue(std::string_view raw) {
    std::string value;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\' || i + 1 == raw.size()) {
            value += raw[i];
            continue;
        }
        switch (raw[++i]) {
        case 's':
            value += ' ';
            break;
        case 'n':
            value += '\n';
            break;
        case 'r':
            value += '\r';
            break;
        case 't':
            value += '\t';
            break;
        case '\\':
            value += '\\';
            break;
        case ';':
            value += ';';
            break;
        default: // not an escape GLib knows: kept as written
            value += '\\';
            value += raw[i];
        }
    }
    return value;
}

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

bool mayHoldHelperSecret(const WifiKeyfile& profile) {
    const std::string permissions = profile.value("connection", "permissions").value_or("");
    return permissions.find_first_not_of("; \t") == std::string::npos;
}

} // namespace qen
