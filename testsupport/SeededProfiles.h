#pragma once
// Many profiles for a private NetworkManager, seeded as keyfiles instead of one nmcli
// call each (seconds against minutes at a thousand): profile i (from 1) is inactive
// (autoconnect off); every 25th is a VLAN on en0 with tag 2000 + i / 25, the others are
// Ethernet profiles for absent adapters `ens<i>`, by turns DHCP (odd i) and manual.

#include "testsupport/PrivateNetworkManager.h"
#include "testsupport/ScratchTools.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace qen::testing {

inline std::string seededProfileUUID(int i) {
    char uuid[37];
    std::snprintf(uuid, sizeof uuid, "5eed0000-0000-4000-8000-%012d", i);
    return uuid;
}

inline std::string seededProfileKeyfile(int i) {
    const std::string number = std::to_string(i);
    std::string text = "[connection]\nid=Seed " + number + "\nuuid=" + seededProfileUUID(i) + "\n";
    if (i % 25 == 0) {
        const std::string tag = std::to_string(2000 + i / 25);
        text += "type=vlan\ninterface-name=en0." + tag +
                "\nautoconnect=false\n\n[vlan]\nparent=en0\nid=" + tag + "\n\n[ipv4]\nmethod=disabled\n";
    } else {
        text +=
            "type=ethernet\ninterface-name=ens" + number + "\nautoconnect=false\n\n[ethernet]\n\n[ipv4]\n";
        text += i % 2 ? "method=auto\n"
                      : "method=manual\naddress1=10." + std::to_string(64 + i / 256) + "." +
                            std::to_string(i % 256) + ".1/24\n";
    }
    return text;
}

// NetworkManager reads its profiles when it starts: it is stopped, given profiles 1 to
// `count` (0600, ours, as it keeps them itself) and started again.
inline void seedInactiveProfiles(PrivateNetworkManager& networkManager, int count) {
    networkManager.stopNetworkManager();
    for (int i = 1; i <= count; ++i) {
        const auto file = networkManager.keyfileDirectory() / ("seed-" + std::to_string(i) + ".nmconnection");
        writeText(file, seededProfileKeyfile(i));
        std::filesystem::permissions(file, std::filesystem::perms::owner_read |
                                               std::filesystem::perms::owner_write);
    }
    networkManager.startNetworkManager();
}

// The numbers of the seeded profiles 1 to `count` that `nmcli connection show` leaves out.
inline std::vector<int> seededProfilesNmcliMisses(const PrivateNetworkManager& networkManager, int count) {
    const std::string uuids = networkManager.nmcli({"-t", "-f", "UUID", "connection", "show"});
    std::vector<int> missing;
    for (int i = 1; i <= count; ++i)
        if (uuids.find(seededProfileUUID(i)) == std::string::npos) missing.push_back(i);
    return missing;
}

} // namespace qen::testing
