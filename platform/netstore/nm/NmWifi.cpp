#include "platform/netstore/nm/NmWifi.h"

#include "platform/base/RandomUUID.h"
#include "platform/wifi/WifiKeyfile.h"

#include <algorithm>
#include <cerrno>
#include <charconv>

namespace qen {

namespace {

struct StoredWifi {
    nm::Profile profile;
    KeyfileLines keyfile;
    std::string ssid;
    std::string interface;
    int priority = 0;
};

// Read from libnm's cache, without secrets: a list needs none, and asking NetworkManager for
// every profile's would cost a call per profile of every kind.
std::vector<StoredWifi> wifiProfiles(nm::Client& client) {
    std::vector<StoredWifi> list;
    for (auto& profile : client.cachedProfiles().profiles) {
        KeyfileLines keyfile(profile.keyfile);
        auto type = keyfile.value("connection", "type");
        if (type != "wifi" && type != "802-11-wireless") continue;
        if (!mayHoldHelperSecret(keyfile)) continue;
        StoredWifi stored{profile, keyfile, decodeSSID(keyfile.rawValue("wifi", "ssid").value_or("")),
                          keyfile.value("connection", "interface-name").value_or(""), 0};
        auto priority = keyfile.value("connection", "autoconnect-priority").value_or("0");
        std::from_chars(priority.data(), priority.data() + priority.size(), stored.priority);
        list.push_back(std::move(stored));
    }
    return list;
}

std::vector<StoredWifi> listOf(nm::Client& client, const std::string& interface) {
    auto list = wifiProfiles(client);
    std::erase_if(list, [&](const StoredWifi& stored) {
        return !stored.interface.empty() && stored.interface != interface;
    });
    std::stable_sort(list.begin(), list.end(), [](const auto& left, const auto& right) {
        if (left.priority != right.priority) return left.priority > right.priority;
        return left.profile.filename < right.profile.filename;
    });
    return list;
}

// The profile as NetworkManager keeps it now, secrets included: the base of a write, which
// replaces the whole profile and so must carry every secret it does not change.
KeyfileLines withSecrets(nm::Client& client, const StoredWifi& stored) {
    auto current = client.profile(stored.profile.uuid);
    if (!current) throw nm::NmError("NetworkManager has no profile " + stored.profile.uuid);
    return KeyfileLines(current->keyfile);
}

WifiSecurity securityOf(const KeyfileLines& keyfile) {
    auto management = keyfile.value("wifi-security", "key-mgmt");
    if (!management) return WifiSecurity::none;
    return *management == "sae" ? WifiSecurity::wpa3Personal : WifiSecurity::wpa2Personal;
}

std::string lowercase(std::string text) {
    for (auto& c : text)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return text;
}

} // namespace

NmWifiProfiles::NmWifiProfiles(nm::Client& client, KeyfileWifiProfiles::InterfaceCheck isWireless)
    : client_(client), isWireless_(std::move(isWireless)) {}

std::optional<std::vector<WifiProfile>>
NmWifiProfiles::preferredNetworks(const std::string& interface) const {
    if (!isWireless_(interface)) return std::nullopt;
    std::vector<WifiProfile> profiles;
    for (const auto& stored : listOf(client_, interface))
        profiles.push_back(WifiProfile{stored.ssid, securityOf(stored.keyfile), stored.profile.uuid});
    return profiles;
}

int NmWifiProfiles::priorityOfNewFirst(const std::string& interface) const {
    std::vector<std::optional<int>> stored{std::nullopt};
    for (const auto& wifi : listOf(client_, interface))
        stored.push_back(wifi.priority);
    return priorityOrder(stored).front();
}

void NmWifiProfiles::commit(const std::string& interface, const std::vector<WifiProfile>& read,
                            const std::vector<WifiProfile>& profiles) {
    auto current = listOf(client_, interface);
    auto find = [&](const std::filesystem::path& storedAt) {
        return std::find_if(current.begin(), current.end(), [&](const StoredWifi& stored) {
            return stored.profile.uuid == storedAt.string();
        });
    };
    // Only what the caller read and dropped goes: a profile added since then is not ours to delete.
    for (const auto& dropped : read)
        if (!dropped.storedAt.empty() && find(dropped.storedAt) != current.end() &&
            std::none_of(profiles.begin(), profiles.end(),
                         [&](const WifiProfile& profile) { return profile.storedAt == dropped.storedAt; }))
            client_.remove(dropped.storedAt.string());

    std::vector<std::optional<int>> storedPriorities;
    for (const auto& profile : profiles) {
        auto found = find(profile.storedAt);
        storedPriorities.push_back(found == current.end() ? std::nullopt : std::optional(found->priority));
    }
    const std::vector<int> priorities = priorityOrder(storedPriorities);
    for (size_t i = 0; i < profiles.size(); ++i) {
        auto found = find(profiles[i].storedAt);
        if (found != current.end()) {
            if (found->priority == priorities[i]) continue;
            KeyfileLines keyfile = withSecrets(client_, *found);
            keyfile.set("connection", "autoconnect-priority", std::to_string(priorities[i]));
            client_.update(found->profile.uuid, keyfile.text());
            continue;
        }
        KeyfileLines keyfile;
        keyfile.set("connection", "id", profiles[i].ssid);
        keyfile.set("connection", "uuid", lowercase(randomUUID()));
        keyfile.set("connection", "type", "wifi");
        keyfile.set("connection", "interface-name", interface);
        keyfile.set("connection", "autoconnect-priority", std::to_string(priorities[i]));
        keyfile.set("wifi", "mode", "infrastructure");
        keyfile.setRaw("wifi", "ssid", encodeSSID(profiles[i].ssid));
        if (profiles[i].security != WifiSecurity::none)
            keyfile.set("wifi-security", "key-mgmt",
                        profiles[i].security == WifiSecurity::wpa3Personal ? "sae" : "wpa-psk");
        keyfile.set("ipv4", "method", "auto");
        keyfile.set("ipv6", "method", "auto");
        // A preferred network is for NetworkManager to join whenever it sees it, as one saved
        // with nmcli is; only the store's own profiles wait for the helper to activate them.
        client_.add(keyfile.text(), nm::Client::Autoconnect::allowed);
    }
}

NmWifiSecrets::NmWifiSecrets(nm::Client& client) : client_(client) {}

int32_t NmWifiSecrets::store(std::string_view ssid, std::string_view secret) {
    try {
        bool stored = false;
        for (auto& wifi : wifiProfiles(client_)) {
            if (wifi.ssid != ssid || securityOf(wifi.keyfile) == WifiSecurity::none) continue;
            KeyfileLines keyfile = withSecrets(client_, wifi);
            keyfile.set("wifi-security", "psk", secret);
            client_.update(wifi.profile.uuid, keyfile.text());
            stored = true;
        }
        return stored ? 0 : itemNotFound;
    } catch (const nm::NmError&) {
        return EIO;
    }
}

bool NmWifiSecrets::isStored(std::string_view ssid) const {
    try {
        for (const auto& wifi : wifiProfiles(client_))
            if (wifi.ssid == ssid && withSecrets(client_, wifi).value("wifi-security", "psk")) return true;
    } catch (const nm::NmError&) {
    }
    return false;
}

int32_t NmWifiSecrets::remove(std::string_view ssid) {
    try {
        bool removed = false;
        for (auto& wifi : wifiProfiles(client_)) {
            if (wifi.ssid != ssid) continue;
            KeyfileLines keyfile = withSecrets(client_, wifi);
            if (!keyfile.remove("wifi-security", "psk")) continue;
            // NetworkManager keeps the secrets of an update that carries none: they are cleared
            // first, and the update brings back any other one the profile had.
            client_.clearSecrets(wifi.profile.uuid);
            client_.update(wifi.profile.uuid, keyfile.text());
            removed = true;
        }
        return removed ? 0 : itemNotFound;
    } catch (const nm::NmError&) {
        return EIO;
    }
}

} // namespace qen
