// The hosts text a client sends, as the helper reads it: the check before writing, the
// lines it splits it into, the journal's diff against another text and the UTF-8 reading
// of what the file held. A recognised entry must be what its contract says: an address
// without blanks or "#", and host names that each pass the name check.

#include "system/HostsDiff.h"
#include "system/HostsParser.h"
#include "system/HostsValidation.h"
#include "system/Utf8.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)qen::validateHostsText(text);

    const auto lines = qen::parseHostsText(text);
    if (lines.size() > static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1) std::abort();
    for (const auto& line : lines) {
        if (const auto* raw = line.raw()) {
            if (raw->text.find('\n') != std::string::npos) std::abort();
            continue;
        }
        const auto& entry = *line.entry();
        if (entry.ip.empty() || entry.ip.find_first_of(" \t\n#") != std::string::npos) std::abort();
        std::string_view names = entry.names;
        if (names.empty()) std::abort();
        while (true) {
            const auto space = names.find(' ');
            if (!qen::isValidHostName(names.substr(0, space))) std::abort();
            if (space == std::string_view::npos) break;
            names.remove_prefix(space + 1);
        }
    }

    const std::size_t middle = size / 2;
    (void)qen::hostsDiff(text.substr(0, middle), text.substr(middle));

    const auto decoded = qen::decodeUtf8(text);
    if (qen::decodeUtf8(decoded) != decoded) std::abort();
    return 0;
}
