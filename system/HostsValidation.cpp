#include "system/HostsValidation.h"

#include "protocol/Bilingual.h"
#include "system/HostsParser.h"

namespace qen {

namespace {

bool namesLocalhost(std::string_view names) {
    size_t at = 0;
    while (at <= names.size()) {
        size_t end = names.find_first_of(" \t", at);
        if (end == std::string_view::npos) end = names.size();
        if (names.substr(at, end - at) == "localhost") return true;
        at = end + 1;
    }
    return false;
}

} // namespace

std::optional<std::string> validateHostsText(std::string_view text) {
    if (text.size() > maxHostsTextSize) return localized("Soubor je příliš velký.", "The file is too large.");
    if (text.find('\0') != std::string_view::npos)
        return localized("Soubor obsahuje neplatné znaky.", "The file contains invalid characters.");
    for (const HostsLine& line : parseHostsText(text)) {
        const HostsEntry* entry = line.entry();
        if (entry && entry->enabled && entry->ip == "127.0.0.1" && namesLocalhost(entry->names))
            return std::nullopt;
    }
    return localized(
        "Chybí záznam „127.0.0.1 localhost“ – bez něj se systém chová nepředvídatelně.",
        "The “127.0.0.1 localhost” entry is missing – the system behaves unpredictably without it.");
}

} // namespace qen
