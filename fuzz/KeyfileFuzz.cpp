// NetworkManager's keyfile text as the store reads it: whatever it parses to must write
// back to text that parses to the same profile, and every value must read as a text
// and as a list, and a list written back must read as the same items.

#include "platform/keyfile/Keyfile.h"
#include "platform/keyfile/KeyfileValue.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto keyfile = qen::Keyfile::parse(text);
    if (qen::Keyfile::parse(keyfile.serialise()) != keyfile) std::abort();

    // Every group and key is read once (a repeated one merges into the first, as GKeyFile
    // reads it), so each value is checked as it stands.
    std::set<std::string> sections;
    for (const auto& section : keyfile.sections()) {
        if (!sections.insert(section.name).second) std::abort();
        std::set<std::string> keys;
        for (const auto& entry : section.entries) {
            const std::string& key = entry.first;
            if (!keys.insert(key).second) std::abort();
            const auto value = keyfile.text(section.name, key);
            if (!value) std::abort();
            if (qen::unescapeKeyfileValue(qen::escapeKeyfileValue(*value)) != *value) std::abort();
            const auto items = keyfile.list(section.name, key);
            if (!items) std::abort();
            auto copy = keyfile;
            copy.setList(section.name, key, *items);
            if (copy.list(section.name, key) != items) std::abort();
            copy.setText(section.name, key, *value);
            if (copy.text(section.name, key) != value) std::abort();
        }
    }
    return 0;
}
