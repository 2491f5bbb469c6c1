#pragma once
// A keyfile (GLib's key-file syntax: `[section]` headers and `key=value` lines, as in a
// NetworkManager `<name>.nmconnection`) kept line for line. Edits touch only the lines
// they change, so comments, blank lines and settings the helper does not know survive a
// rewrite in their order.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qen {

class KeyfileLines {
  public:
    KeyfileLines() = default;
    explicit KeyfileLines(std::string_view text);

    // The value of `key` in `section`, unescaped; nothing when either is missing.
    std::optional<std::string> value(std::string_view section, std::string_view key) const;
    // The value as written in the file, escapes included.
    std::optional<std::string> rawValue(std::string_view section, std::string_view key) const;

    // Sets `key` (escaping the value), adding the section at the end when it is missing.
    void set(std::string_view section, std::string_view key, std::string_view value);
    void setRaw(std::string_view section, std::string_view key, std::string_view rawValue);
    // Removes every line of `key` in `section`; false when there was none.
    bool remove(std::string_view section, std::string_view key);

    bool hasSection(std::string_view section) const;
    std::string text() const;

  private:
    struct Location {
        size_t line;
        size_t valueStart;
    };
    std::optional<Location> find(std::string_view section, std::string_view key) const;
    // The index after the last line of `section`, or nothing.
    std::optional<size_t> sectionEnd(std::string_view section) const;

    std::vector<std::string> lines_;
};

} // namespace qen
