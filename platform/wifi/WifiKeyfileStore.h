#pragma once
// The directory of NetworkManager's system connections, as far as Wi-Fi goes:
// reading the Wi-Fi keyfiles and replacing or removing one. NetworkManager ignores
// a keyfile that anyone but root can read or write, and the files hold the
// networks' secrets, so every file is written root-owned with mode 0600.

#include "platform/wifi/WifiKeyfile.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qen {

struct StoredWifiKeyfile {
    std::filesystem::path path;
    KeyfileLines keyfile;
    std::string ssid;          // the network name's bytes
    std::string interfaceName; // empty: the connection may use any interface
    int priority = 0;          // autoconnect-priority; higher is tried first
};

class WifiKeyfileStore {
  public:
    // The range NetworkManager accepts for autoconnect-priority.
    static constexpr int lowestPriority = -999;
    static constexpr int highestPriority = 999;

    explicit WifiKeyfileStore(std::filesystem::path directory);

    // The Wi-Fi connections in the directory, in file-name order. Files that cannot be
    // read, are not regular, are hidden or are not Wi-Fi connections are skipped; a
    // missing directory holds none. Throws SystemError when the directory cannot be listed.
    std::vector<StoredWifiKeyfile> read() const;

    // Replaces (or creates) `path` in one step: written beside it as a hidden file, fsynced,
    // then renamed over it. Throws SystemError.
    void write(const std::filesystem::path& path, const KeyfileLines& keyfile) const;
    // Throws SystemError; a file that is already gone is no error.
    void erase(const std::filesystem::path& path) const;

    // A path for a new connection of `ssid` that no file uses yet: the name's letters,
    // digits, '-', '_' and '.' with every other byte as '_', and ".nmconnection".
    std::filesystem::path newPath(std::string_view ssid) const;

    const std::filesystem::path& directory() const { return directory_; }

  private:
    std::filesystem::path directory_;
};

} // namespace qen
