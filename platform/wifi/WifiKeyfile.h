#pragma once
// One NetworkManager connection keyfile (`<name>.nmconnection`): an .ini text of
// `[section]` headers and `key=value` lines in GLib's key-file syntax. Edits touch
// only the lines they change, so comments and settings the helper does not know
// survive a rewrite.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qen {

class WifiKeyfile {
  public:
    WifiKeyfile() = default;
    explicit WifiKeyfile(std::string_view text);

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

// GLib's string escapes: backslash, line breaks and tab, and a leading space as "\s"
// (the reader strips leading white space). A value cannot add a line or a key.
std::string escapeKeyfileValue(std::string_view value);
std::string unescapeKeyfileValue(std::string_view raw);

// Whether a Wi-Fi profile may hold a secret the helper is given: only a system-wide one
// (empty `connection.permissions`), which every profile the helper writes is. A profile
// private to a user is that user's to read, so the helper neither lists, writes nor
// deletes it; for its SSID the helper makes a system-wide profile of its own.
bool mayHoldHelperSecret(const WifiKeyfile& profile);

// The `ssid` key of a `[wifi]` section. NetworkManager writes an SSID of printable
// ASCII as text and any other as its bytes in decimal ("67;97;102;195;169;"); an SSID
// that would read back as such a list, or holds ';' or '\', is written as bytes too.
std::string encodeSSID(std::string_view ssid);
// Both forms; "\;" in the text form is a semicolon.
std::string decodeSSID(std::string_view raw);

} // namespace qen
