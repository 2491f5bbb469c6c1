#pragma once
// Where the helper's files live on Linux. Every path is taken below `root`
// (`--root`, default "/"), so tests and the demo run in a directory of their own.

#include <filesystem>
#include <string>

namespace qen {

struct SystemPaths {
    std::filesystem::path root = "/";

    explicit SystemPaths(std::filesystem::path rootDir = "/");

    std::filesystem::path under(std::string_view absolute) const;

    std::filesystem::path supportDirectory() const;       // /var/lib/<AppID>
    std::filesystem::path legacySupportDirectory() const; // /var/lib/<LegacyAppID>
    std::filesystem::path journalFile() const;            // <support>/events.jsonl
    std::filesystem::path stateFile() const;              // <support>/helper-state.json
    std::filesystem::path hostsFile() const;              // /etc/hosts
    std::filesystem::path hostsTemporaryFile() const;     // /etc/hosts.qen.tmp
    std::filesystem::path configDirectory() const;        // /etc/<AppID>
    std::filesystem::path interfaceRegistry() const;      // /etc/<AppID>/NetworkInterfaces.plist
    std::filesystem::path preferencesStore() const;       // /etc/<AppID>/preferences.json
    std::filesystem::path preferencesLock() const;        // /etc/<AppID>/preferences.lock
    std::filesystem::path signingAnchor() const;          // /etc/<AppID>/anchor.pem
    std::filesystem::path installedHelper() const;        // /opt/QEN.app/Contents/MacOS/QENHelper
    std::filesystem::path wifiProfilesDirectory() const;  // /etc/NetworkManager/system-connections
    std::filesystem::path defaultSocket() const;          // /run/<AppID>.Helper.sock
    std::string legacyUnit() const;                       // <LegacyAppID>.Helper.service
};

} // namespace qen
