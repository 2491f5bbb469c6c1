#pragma once
// Reading nmcli's list of connection profiles, so that a profile is chosen by its kind and
// name and then named to nmcli by UUID: `nmcli connection delete id NAME` would take every
// profile of that name, an Ethernet or VLAN profile too.

#include <string>
#include <string_view>
#include <vector>

namespace qen {

struct ListedConnection {
    std::string uuid;
    std::string type; // NetworkManager's setting name, "802-11-wireless" for Wi-Fi
    std::string name;
    bool operator==(const ListedConnection&) const = default;
};

// The arguments that list every profile as `UUID:TYPE:NAME` lines.
std::vector<std::string> connectionListingArguments();

// One line of nmcli's terse output split into its fields: ':' separates them, and a
// ':' or '\' inside a value is written with a '\' before it.
std::vector<std::string> terseFields(std::string_view line);

// The profiles of a listing. A line that is not three fields is left out: nmcli does not
// escape a line break in a name, so such a name spreads over lines, but it escapes every
// ':' in it, so no piece of a name can pass for a profile of its own.
std::vector<ListedConnection> parseConnectionListing(std::string_view output);

// The UUIDs of the Wi-Fi profiles named exactly `name`, in listing order.
std::vector<std::string> wifiProfilesNamed(const std::vector<ListedConnection>& listing,
                                           std::string_view name);

} // namespace qen
