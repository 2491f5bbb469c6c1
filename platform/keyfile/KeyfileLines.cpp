#include "platform/keyfile/KeyfileLines.h"

#include "platform/keyfile/KeyfileValue.h"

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

} // namespace

KeyfileLines::KeyfileLines(std::string_view text) {
    while (!text.empty()) {
        size_t end = text.find('\n');
        lines_.emplace_back(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
}

std::optional<KeyfileLines::Location> KeyfileLines::find(std::string_view section,
                                                         std::string_view key) const {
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

std::optional<size_t> KeyfileLines::sectionEnd(std::string_view section) const {
    std::optional<size_t> end;
    bool inSection = false;
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (auto name = sectionName(lines_[i])) inSection = *name == section;
        if (inSection && !trimmed(lines_[i]).empty()) end = i + 1;
    }
    return end;
}

std::optional<std::string> KeyfileLines::rawValue(std::string_view section, std::string_view key) const {
    auto location = find(section, key);
    if (!location) return std::nullopt;
    std::string_view line = lines_[location->line];
    if (line.ends_with('\r')) line.remove_suffix(1);
    return std::string(line.substr(location->valueStart));
}

std::optional<std::string> KeyfileLines::value(std::string_view section, std::string_view key) const {
    auto raw = rawValue(section, key);
    if (!raw) return std::nullopt;
    return unescapeKeyfileValue(*raw);
}

void KeyfileLines::set(std::string_view section, std::string_view key, std::string_view value) {
    setRaw(section, key, escapeKeyfileValue(value));
}

void KeyfileLines::setRaw(std::string_view section, std::string_view key, std::string_view rawValue) {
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

bool KeyfileLines::remove(std::string_view section, std::string_view key) {
    bool removed = false;
    while (auto location = find(section, key)) {
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(location->line));
        removed = true;
    }
    return removed;
}

bool KeyfileLines::hasSection(std::string_view section) const {
    for (const auto& line : lines_)
        if (sectionName(line) == section) return true;
    return false;
}

std::string KeyfileLines::text() const {
    std::string text;
    for (const auto& line : lines_) {
        text += line;
        text += '\n';
    }
    return text;
}

} // namespace qen
