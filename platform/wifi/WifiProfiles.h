#pragma once
// The preferred (known) Wi-Fi networks of an interface, most preferred first, and
// replacing that list in one commit.

#include "platform/wifi/WifiKeyfileStore.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qen {

enum class WifiSecurity { none, wpa2Personal, wpa3Personal, wpa3Transition };

struct WifiProfile {
    std::string ssid; // bytes
    WifiSecurity security = WifiSecurity::wpa2Personal;
    // Which stored connection this is; empty for a profile that the commit creates.
    std::filesystem::path storedAt;
};

class WifiProfiles {
  public:
    virtual ~WifiProfiles() = default;

    // The list of `interface`; nothing when the system has no Wi-Fi interface of that name.
    // Throws (SystemError) when the list cannot be read.
    virtual std::optional<std::vector<WifiProfile>> preferredNetworks(const std::string& interface) const = 0;

    // Makes `profiles` the list of `interface`, in this order: the stored profiles of `read`
    // (the list as the caller got it from preferredNetworks) that `profiles` no longer holds
    // are removed, new ones are created. A connection stored since that read (by the system,
    // meanwhile) is left alone. Throws (SystemError, with the system's text) when it cannot;
    // what was done before the failure stays done.
    virtual void commit(const std::string& interface, const std::vector<WifiProfile>& read,
                        const std::vector<WifiProfile>& profiles) = 0;

    // The autoconnect priority that puts a new network first in the list of `interface`,
    // whether or not that interface is present now, as commit would give it (999 when
    // the list would have to be renumbered). Throws (SystemError) when the list cannot be read.
    virtual int priorityOfNewFirst(const std::string& interface) const = 0;

    // Where a committed list lives, for the journal's words: NetworkManager itself, or
    // keyfiles of NetworkManager's written by the helper.
    enum class Keeper { networkManager, keyfiles };
    virtual Keeper keeper() const = 0;
};

// NetworkManager keyfiles. The list of an interface is every Wi-Fi connection bound to
// it or to no interface, ordered by autoconnect-priority (highest first; ties by file
// name). NetworkManager reads them when it starts or is told to reload. A commit gives new profiles
// priorities above the ones after them and only renumbers the stored ones when the range (-999…999) leaves no
// room.
class KeyfileWifiProfiles final : public WifiProfiles {
  public:
    using InterfaceCheck = std::function<bool(const std::string& interface)>;

    // `isWireless` says whether the interface exists and is a Wi-Fi interface.
    KeyfileWifiProfiles(std::filesystem::path directory, InterfaceCheck isWireless);

    std::optional<std::vector<WifiProfile>> preferredNetworks(const std::string& interface) const override;
    void commit(const std::string& interface, const std::vector<WifiProfile>& read,
                const std::vector<WifiProfile>& profiles) override;
    int priorityOfNewFirst(const std::string& interface) const override;
    Keeper keeper() const override { return Keeper::keyfiles; }

  private:
    std::vector<StoredWifiKeyfile> listOf(const std::string& interface) const;
    void create(const std::string& interface, const WifiProfile& profile, int priority) const;

    WifiKeyfileStore store_;
    InterfaceCheck isWireless_;
};

// The priorities for a list in its order, where `stored[i]` is the priority a stored
// profile has now and nothing marks a new one. Stored profiles keep theirs while every
// new one fits above the next profile and below the one before it; otherwise the whole
// list is numbered down from the highest priority.
std::vector<int> priorityOrder(const std::vector<std::optional<int>>& stored);

} // namespace qen
