#pragma once
// A NetworkManager profile in its keyfile form: sections of `key=value` lines, in
// the order libnm writes them. Values are kept as they stand in the file (escaped);
// `text`/`setText` read and write a single string value, `list`/`setList` the
// `a;b;` lists, with GLib's escaping (escapeKeyfileValue / unescapeKeyfileValue).

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qen {

class Keyfile {
  public:
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> entries;
        bool operator==(const Section&) const = default;
    };

    Keyfile() = default;
    // Comments and blank lines are dropped; a line outside any section is ignored. Read as
    // NetworkManager (GKeyFile) reads it: a group named twice is one group, and a key given
    // twice in it has its last value.
    static Keyfile parse(std::string_view text);
    std::string serialise() const;

    std::optional<std::string> raw(std::string_view section, std::string_view key) const;
    void setRaw(std::string_view section, std::string_view key, std::string value);
    void erase(std::string_view section, std::string_view key);
    // Every key of the section for which `matches` is true.
    template <typename Match> void eraseIf(std::string_view section, Match matches) {
        if (Section* found = find(section))
            std::erase_if(found->entries, [&](const auto& entry) { return matches(entry.first); });
    }
    const Section* section(std::string_view name) const;
    bool hasSection(std::string_view name) const { return section(name) != nullptr; }

    std::optional<std::string> text(std::string_view section, std::string_view key) const;
    void setText(std::string_view section, std::string_view key, std::string_view value);
    std::optional<std::vector<std::string>> list(std::string_view section, std::string_view key) const;
    void setList(std::string_view section, std::string_view key, const std::vector<std::string>& values);

    const std::vector<Section>& sections() const { return sections_; }
    bool operator==(const Keyfile&) const = default;

  private:
    Section* find(std::string_view name);
    std::vector<Section> sections_;
};

} // namespace qen
