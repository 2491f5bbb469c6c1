#include "platform/fs/SystemPaths.h"

#include "BuildSettings.h"

namespace qen {

namespace fs = std::filesystem;

SystemPaths::SystemPaths(fs::path rootDir) : root(std::move(rootDir)) {}

fs::path SystemPaths::under(std::string_view absolute) const {
    auto relative = fs::path(absolute).relative_path();
    return root / relative;
}

fs::path SystemPaths::supportDirectory() const {
    return under(std::string("/var/lib/") + build::appID);
}
fs::path SystemPaths::legacySupportDirectory() const {
    return under(std::string("/var/lib/") + build::legacyAppID);
}
fs::path SystemPaths::journalFile() const {
    return supportDirectory() / "events.jsonl";
}
fs::path SystemPaths::stateFile() const {
    return supportDirectory() / "helper-state.json";
}
fs::path SystemPaths::hostsFile() const {
    return under("/etc/hosts");
}
fs::path SystemPaths::hostsTemporaryFile() const {
    return under("/etc/hosts.qen.tmp");
}
fs::path SystemPaths::configDirectory() const {
    return under(std::string("/etc/") + build::appID);
}
fs::path SystemPaths::interfaceRegistry() const {
    return configDirectory() / "NetworkInterfaces.plist";
}
fs::path SystemPaths::preferencesStore() const {
    return configDirectory() / "preferences.json";
}
fs::path SystemPaths::preferencesLock() const {
    return configDirectory() / "preferences.lock";
}
fs::path SystemPaths::signingAnchor() const {
    return configDirectory() / "anchor.pem";
}
fs::path SystemPaths::installedHelper() const {
    return under("/opt/QEN.app/Contents/MacOS/QENHelper");
}
fs::path SystemPaths::wifiProfilesDirectory() const {
    return under("/etc/NetworkManager/system-connections");
}
fs::path SystemPaths::defaultSocket() const {
    return under(std::string("/run/") + build::appID + ".Helper.sock");
}
std::string SystemPaths::legacyUnit() const {
    return std::string(build::legacyAppID) + ".Helper.service";
}

} // namespace qen
