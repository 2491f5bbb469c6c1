#include "platform/wifi/WifiProfiles.h"

#include "platform/base/RandomUUID.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace qen {

namespace {

std::string_view keyManagement(WifiSecurity security) {
    // A WPA3 transition network also admits WPA2 clients, which every driver can be.
    return security == WifiSecurity::wpa3Personal ? "sae" : "wpa-psk";
}

WifiSecurity securityOf(const KeyfileLines& keyfile) {
    auto management = keyfile.value("wifi-security", "key-mgmt");
    if (!management) management = keyfile.value("802-11-wireless-security", "key-mgmt");
    if (!management) return WifiSecurity::none;
    return *management == "sae" ? WifiSecurity::wpa3Personal : WifiSecurity::wpa2Personal;
}

std::string lowercase(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

std::vector<int> priorityOrder(const std::vector<std::optional<int>>& stored) {
    const size_t count = stored.size();
    std::vector<int> priorities(count);
    for (size_t i = count; i-- > 0;)
        priorities[i] = stored[i] ? *stored[i] : (i + 1 < count ? priorities[i + 1] + 1 : 0);

    bool fits = true;
    for (size_t i = 0; i < count; ++i) {
        if (priorities[i] > WifiKeyfileStore::highestPriority ||
            priorities[i] < WifiKeyfileStore::lowestPriority)
            fits = false;
        // Stored neighbours may tie (their order is the manager's to choose); a new
        // profile must be strictly between its neighbours to keep its place.
        if (i > 0 && (stored[i] && stored[i - 1] ? priorities[i - 1] < priorities[i]
                                                 : priorities[i - 1] <= priorities[i]))
            fits = false;
    }
    if (fits) return priorities;
    for (size_t i = 0; i < count; ++i)
        priorities[i] =
            std::max(WifiKeyfileStore::lowestPriority,
                     WifiKeyfileStore::highestPriority - static_cast<int>(std::min<size_t>(i, 1999)));
    return priorities;
}

KeyfileWifiProfiles::KeyfileWifiProfiles(std::filesystem::path directory, InterfaceCheck isWireless)
    : store_(std::move(directory)), isWireless_(std::move(isWireless)) {}

std::vector<StoredWifiKeyfile> KeyfileWifiProfiles::listOf(const std::string& interface) const {
    std::vector<StoredWifiKeyfile> list = store_.read();
    std::erase_if(list, [&](const StoredWifiKeyfile& stored) {
        return !stored.interfaceName.empty() && stored.interfaceName != interface;
    });
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& left, const auto& right) { return left.priority > right.priority; });
    return list;
}

std::optional<std::vector<WifiProfile>>
KeyfileWifiProfiles::preferredNetworks(const std::string& interface) const {
    if (!isWireless_(interface)) return std::nullopt;
    std::vector<WifiProfile> profiles;
    for (const auto& stored : listOf(interface))
        profiles.push_back(WifiProfile{stored.ssid, securityOf(stored.keyfile), stored.path});
    return profiles;
}

void KeyfileWifiProfiles::commit(const std::string& interface, const std::vector<WifiProfile>& read,
                                 const std::vector<WifiProfile>& profiles) {
    // Only what the caller saw can the caller have dropped: a connection that appeared in the
    // directory since its read is someone else's, and stays.
    for (const auto& before : read) {
        if (before.storedAt.empty()) continue;
        bool kept = std::any_of(profiles.begin(), profiles.end(), [&](const WifiProfile& profile) {
            return profile.storedAt == before.storedAt;
        });
        if (!kept) store_.erase(before.storedAt);
    }

    std::map<std::filesystem::path, StoredWifiKeyfile> current;
    for (auto& stored : listOf(interface))
        current.emplace(stored.path, std::move(stored));

    std::vector<std::optional<int>> storedPriorities;
    for (const auto& profile : profiles) {
        auto found = current.find(profile.storedAt);
        storedPriorities.push_back(found == current.end() ? std::nullopt
                                                          : std::optional(found->second.priority));
    }
    const std::vector<int> priorities = priorityOrder(storedPriorities);
    for (size_t i = 0; i < profiles.size(); ++i) {
        auto found = current.find(profiles[i].storedAt);
        if (found == current.end()) {
            create(interface, profiles[i], priorities[i]);
        } else if (found->second.priority != priorities[i]) {
            found->second.keyfile.set("connection", "autoconnect-priority", std::to_string(priorities[i]));
            store_.write(found->first, found->second.keyfile);
        }
    }
}

int KeyfileWifiProfiles::priorityOfNewFirst(const std::string& interface) const {
    std::vector<std::optional<int>> stored{std::nullopt};
    for (const auto& keyfile : listOf(interface))
        stored.push_back(keyfile.priority);
    return priorityOrder(stored).front();
}

void KeyfileWifiProfiles::create(const std::string& interface, const WifiProfile& profile,
                                 int priority) const {
    KeyfileLines keyfile;
    keyfile.set("connection", "id", profile.ssid);
    keyfile.set("connection", "uuid", lowercase(randomUUID()));
    keyfile.set("connection", "type", "wifi");
    keyfile.set("connection", "interface-name", interface);
    keyfile.set("connection", "autoconnect-priority", std::to_string(priority));
    keyfile.set("wifi", "mode", "infrastructure");
    keyfile.setRaw("wifi", "ssid", encodeSSID(profile.ssid));
    if (profile.security != WifiSecurity::none)
        keyfile.set("wifi-security", "key-mgmt", keyManagement(profile.security));
    keyfile.set("ipv4", "method", "auto");
    keyfile.set("ipv6", "method", "auto");
    store_.write(store_.newPath(profile.ssid), keyfile);
}

} // namespace qen
