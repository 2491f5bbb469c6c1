// nmcli's terse listing of profiles (`-t -f UUID,TYPE,NAME connection show`), as the
// Wi-Fi forgetting reads it. Any output parses; fields that nmcli escapes (':' and '\'
// with a '\' before them) and joins with ':' split back into the same fields, and the
// profiles of a name are only Wi-Fi profiles of exactly that name.
//
// The input's first three NUL-separated pieces are the fields of a line built here; the
// whole input is also read as a listing.

#include "wifi/NmcliConnections.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string escaped(std::string_view field) {
    std::string text;
    for (char c : field) {
        if (c == ':' || c == '\\') text += '\\';
        text += c;
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const auto listing = qen::parseConnectionListing(input);
    for (const auto& connection : listing)
        if (connection.uuid.empty()) std::abort();

    std::vector<std::string> fields;
    std::string_view rest = input;
    while (fields.size() < 3) {
        const auto end = rest.find('\0');
        fields.emplace_back(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    if (std::any_of(fields.begin(), fields.end(),
                    [](const auto& f) { return f.find('\n') != std::string::npos; }))
        return 0; // nmcli writes a name's line break as it is: that line is not one line
    const std::string line = escaped(fields[0]) + ':' + escaped(fields[1]) + ':' + escaped(fields[2]);
    if (qen::terseFields(line) != fields) std::abort();

    const auto parsed = qen::parseConnectionListing(line + '\n');
    if (fields[0].empty() ? !parsed.empty()
                          : parsed != std::vector{qen::ListedConnection{fields[0], fields[1], fields[2]}})
        std::abort();
    for (const auto& uuid : qen::wifiProfilesNamed(listing, fields[2])) {
        const auto found = std::find_if(listing.begin(), listing.end(), [&](const auto& c) {
            return c.uuid == uuid && c.type == "802-11-wireless" && c.name == fields[2];
        });
        if (found == listing.end()) std::abort();
    }
    return 0;
}
