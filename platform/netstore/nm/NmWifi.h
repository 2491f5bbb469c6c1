#pragma once
// Preferred Wi-Fi networks and their secrets through NetworkManager itself, for
// `--store networkmanager`: profiles and secrets are written by NetworkManager, which
// knows them at once (a keyfile written behind its back is seen only after a reload).
// The list of an interface and its order are those of the keyfile path: every Wi-Fi
// profile bound to the interface or to none, by autoconnect-priority. A profile's
// `storedAt` is its UUID. Lists come from libnm's cache; only a profile a request writes or
// whose secret it asks about is read with its secrets.

#include "platform/netstore/nm/NmClient.h"
#include "platform/wifi/WifiProfiles.h"
#include "platform/wifi/WifiSecrets.h"

namespace qen {

class NmWifiProfiles final : public WifiProfiles {
  public:
    NmWifiProfiles(nm::Client& client, KeyfileWifiProfiles::InterfaceCheck isWireless);
    std::optional<std::vector<WifiProfile>> preferredNetworks(const std::string& interface) const override;
    // Throws nm::NmError with NetworkManager's text.
    void commit(const std::string& interface, const std::vector<WifiProfile>& read,
                const std::vector<WifiProfile>& profiles) override;
    int priorityOfNewFirst(const std::string& interface) const override;
    Keeper keeper() const override { return Keeper::networkManager; }

  private:
    nm::Client& client_;
    KeyfileWifiProfiles::InterfaceCheck isWireless_;
};

class NmWifiSecrets final : public WifiSecrets {
  public:
    explicit NmWifiSecrets(nm::Client& client);
    int32_t store(std::string_view ssid, std::string_view secret) override;
    bool isStored(std::string_view ssid) const override;
    int32_t remove(std::string_view ssid) override;

  private:
    nm::Client& client_;
};

} // namespace qen
