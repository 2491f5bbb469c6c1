#include "wifi/NmcliConnections.h"

#include <algorithm>

namespace qen {

std::vector<std::string> connectionListingArguments() {
    return {"-t", "-f", "UUID,TYPE,NAME", "connection", "show"};
}

std::vector<std::string> terseFields(std::string_view line) {
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\\' && i + 1 < line.size()) {
            fields.back() += line[++i];
        } else if (c == ':') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

std::vector<ListedConnection> parseConnectionListing(std::string_view output) {
    std::vector<ListedConnection> listing;
    while (!output.empty()) {
        const size_t end = std::min(output.find('\n'), output.size());
        auto fields = terseFields(output.substr(0, end));
        output.remove_prefix(std::min(end + 1, output.size()));
        if (fields.size() != 3 || fields[0].empty()) continue;
        listing.push_back({std::move(fields[0]), std::move(fields[1]), std::move(fields[2])});
    }
    return listing;
}

std::vector<std::string> wifiProfilesNamed(const std::vector<ListedConnection>& listing,
                                           std::string_view name) {
    std::vector<std::string> uuids;
    for (const auto& connection : listing) {
        if (connection.type == "802-11-wireless" && connection.name == name) uuids.push_back(connection.uuid);
    }
    return uuids;
}

} // namespace qen
