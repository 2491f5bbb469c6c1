#pragma once
// The passwords of Wi-Fi networks, stored under the network's name. Outcomes are
// statuses rather than exceptions, because a failed secret never stops the change of
// the network list that goes with it: 0 is success, `itemNotFound` means there was no
// such secret (or, when storing, no saved network to hold it), and any other number is
// the system's error number.

#include "platform/wifi/WifiKeyfileStore.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace qen {

class WifiSecrets {
  public:
    static constexpr int32_t itemNotFound = -25300;

    virtual ~WifiSecrets() = default;
    virtual int32_t store(std::string_view ssid, std::string_view secret) = 0;
    virtual bool isStored(std::string_view ssid) const = 0;
    virtual int32_t remove(std::string_view ssid) = 0;
};

// The secret of a NetworkManager connection is its `psk`, in the connection's own
// root-only keyfile. Every secured Wi-Fi connection of that SSID, whatever its interface,
// holds it; open connections cannot.
class KeyfileWifiSecrets final : public WifiSecrets {
  public:
    explicit KeyfileWifiSecrets(std::filesystem::path directory);

    int32_t store(std::string_view ssid, std::string_view secret) override;
    bool isStored(std::string_view ssid) const override;
    int32_t remove(std::string_view ssid) override;

  private:
    WifiKeyfileStore store_;
};

} // namespace qen
