#include "platform/keyfile/Keyfile.h"

#include "platform/keyfile/KeyfileValue.h"

#include <algorithm>

namespace qen {

namespace {

std::string_view trimmed(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
    return line;
}

} // namespace

Keyfile Keyfile::parse(std::string_view text) {
    Keyfile keyfile;
    Section* current = nullptr;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // GKeyFile reads a line that ends in "\r\n" without its '\r'.
        if (line.ends_with('\r')) line.remove_suffix(1);
        std::string_view bare = trimmed(line);
        if (bare.empty() || bare.front() == '#') continue;
        if (bare.front() == '[' && bare.back() == ']') {
            // A group named twice is one group, as GKeyFile reads it.
            const std::string_view name = bare.substr(1, bare.size() - 2);
            current = keyfile.find(name);
            if (!current) current = &keyfile.sections_.emplace_back(Section{std::string(name), {}});
            continue;
        }
        auto equals = line.find('=');
        if (!current || equals == std::string_view::npos) continue;
        // GKeyFile drops the blanks (spaces and tabs) around `=` but keeps the value's own
        // (escaped) text, trailing blanks included.
        std::string_view value = line.substr(equals + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        // A key given twice has its last value, as GKeyFile reads it.
        keyfile.setRaw(current->name, trimmed(line.substr(0, equals)), std::string(value));
    }
    return keyfile;
}

std::string Keyfile::serialise() const {
    std::string text;
    for (const auto& section : sections_) {
        if (!text.empty()) text += '\n';
        text += '[' + section.name + "]\n";
        for (const auto& [key, value] : section.entries) {
            text += key + '=' + value;
            // A reader drops the '\r' before a line's end, so a value that ends in one
            // keeps it only with one more.
            if (value.ends_with('\r')) text += '\r';
            text += '\n';
        }
    }
    return text;
}

const Keyfile::Section* Keyfile::section(std::string_view name) const {
    auto found =
        std::find_if(sections_.begin(), sections_.end(), [&](const auto& s) { return s.name == name; });
    return found == sections_.end() ? nullptr : &*found;
}

Keyfile::Section* Keyfile::find(std::string_view name) {
    return const_cast<Section*>(std::as_const(*this).section(name));
}

std::optional<std::string> Keyfile::raw(std::string_view sectionName, std::string_view key) const {
    const Section* found = section(sectionName);
    if (!found) return std::nullopt;
    for (const auto& [name, value] : found->entries)
        if (name == key) return value;
    return std::nullopt;
}

void Keyfile::setRaw(std::string_view sectionName, std::string_view key, std::string value) {
    Section* found = find(sectionName);
    if (!found) {
        sections_.push_back({std::string(sectionName), {}});
        found = &sections_.back();
    }
    for (auto& [name, existing] : found->entries)
        if (name == key) {
            existing = std::move(value);
            return;
        }
    found->entries.emplace_back(std::string(key), std::move(value));
}

void Keyfile::erase(std::string_view sectionName, std::string_view key) {
    eraseIf(sectionName, [&](const std::string& name) { return name == key; });
}

std::optional<std::string> Keyfile::text(std::string_view sectionName, std::string_view key) const {
    auto value = raw(sectionName, key);
    if (!value) return std::nullopt;
    return unescapeKeyfileValue(*value);
}

void Keyfile::setText(std::string_view sectionName, std::string_view key, std::string_view value) {
    setRaw(sectionName, key, escapeKeyfileValue(value));
}

std::optional<std::vector<std::string>> Keyfile::list(std::string_view sectionName,
                                                      std::string_view key) const {
    auto value = raw(sectionName, key);
    if (!value) return std::nullopt;
    std::vector<std::string> items;
    std::string item;
    for (std::size_t i = 0; i < value->size(); ++i) {
        char c = (*value)[i];
        if (c == '\\' && i + 1 < value->size()) {
            // An escape pair stays whole for the unescaping: "\\;" is a backslash that ends an
            // item, "\;" a semicolon inside one.
            item += c;
            item += (*value)[++i];
        } else if (c == ';') {
            items.push_back(unescapeKeyfileValue(item));
            item.clear();
        } else {
            item += c;
        }
    }
    if (!item.empty()) items.push_back(unescapeKeyfileValue(item));
    return items;
}

void Keyfile::setList(std::string_view sectionName, std::string_view key,
                      const std::vector<std::string>& values) {
    std::string text;
    for (const auto& value : values) {
        for (char c : escapeKeyfileValue(value)) {
            if (c == ';') text += '\\';
            text += c;
        }
        text += ';';
    }
    setRaw(sectionName, key, std::move(text));
}

} // namespace qen
