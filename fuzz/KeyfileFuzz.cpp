// NetworkManager's keyfile text as the store reads it: whatever it parses to must write
// back to text that parses to the same profile, and every value must read as a text
// and as a list, and a list written back must read as the same items.

#include "platform/netstore/nm/Keyfile.h"
#include "platform/wifi/WifiKeyfile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto keyfile = qen::nm::Keyfile::parse(text);
    if (qen::nm::Keyfile::parse(keyfile.serialise()) != keyfile) std::abort();

    for (const auto& section : keyfile.sections()) {
        for (const auto& [key, raw] : section.entries) {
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
