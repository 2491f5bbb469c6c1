#include "platform/wifi/WifiKeyfileStore.h"

#include "platform/base/SystemError.h"
#include "platform/fs/Files.h"
#include "platform/fs/OwnedFile.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace qen {

namespace fs = std::filesystem;

namespace {

// Larger files are no connection the helper wrote or should rewrite.
constexpr off_t maximumKeyfileSize = 1 << 20;

bool isWifiType(std::string_view type) {
    return type == "wifi" || type == "802-11-wireless";
}

// NetworkManager skips hidden files and editor leftovers; so does the helper.
bool isIgnoredName(std::string_view name) {
    return name.empty() || name.front() == '.' || name.back() == '~';
}

int parsePriority(const std::optional<std::string>& text) {
    if (!text) return 0;
    int value = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc{} || end != text->data() + text->size()) return 0;
    return std::clamp(value, WifiKeyfileStore::lowestPriority, WifiKeyfileStore::highestPriority);
}

std::optional<StoredWifiKeyfile> readWifiKeyfile(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > maximumKeyfileSize)
        return std::nullopt;
    auto text = files::readFile(path);
    if (!text) return std::nullopt;
    KeyfileLines keyfile(*text);
    if (!isWifiType(keyfile.value("connection", "type").value_or(""))) return std::nullopt;
    if (!mayHoldHelperSecret(keyfile)) return std::nullopt;
    auto ssid = keyfile.rawValue("wifi", "ssid");
    if (!ssid) ssid = keyfile.rawValue("802-11-wireless", "ssid");
    StoredWifiKeyfile stored;
    stored.path = path;
    stored.ssid = ssid ? decodeSSID(*ssid) : std::string();
    stored.interfaceName = keyfile.value("connection", "interface-name").value_or("");
    stored.priority = parsePriority(keyfile.value("connection", "autoconnect-priority"));
    stored.keyfile = std::move(keyfile);
    return stored;
}

} // namespace

WifiKeyfileStore::WifiKeyfileStore(fs::path directory) : directory_(std::move(directory)) {}

std::vector<StoredWifiKeyfile> WifiKeyfileStore::read() const {
    std::vector<fs::path> paths;
    std::error_code error;
    fs::directory_iterator entries(directory_, error);
    if (error == std::errc::no_such_file_or_directory) return {};
    for (fs::directory_iterator end; !error && entries != end; entries.increment(error))
        if (!isIgnoredName(entries->path().filename().string())) paths.push_back(entries->path());
    if (error) throw SystemError("opendir", error.value());
    std::sort(paths.begin(), paths.end());

    std::vector<StoredWifiKeyfile> keyfiles;
    for (const auto& path : paths)
        if (auto stored = readWifiKeyfile(path)) keyfiles.push_back(std::move(*stored));
    return keyfiles;
}

void WifiKeyfileStore::write(const fs::path& path, const KeyfileLines& keyfile) const {
    // Keyfiles hold passwords: a directory the helper makes for them is for root alone.
    files::ensureDirectory(directory_.parent_path(), 0755);
    files::ensureDirectory(directory_, 0700);
    fs::path temporary = path.parent_path() / ("." + path.filename().string() + ".new");
    try {
        // The helper runs as root, so this is root's file; a test running as another
        // user owns its own files.
        files::writeOwnedFile(temporary, keyfile.text(), 0600, ::geteuid(), ::getegid());
        checkSyscall("rename", ::rename(temporary.c_str(), path.c_str()));
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
}

void WifiKeyfileStore::erase(const fs::path& path) const {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw SystemError("unlink", errno);
}

fs::path WifiKeyfileStore::newPath(std::string_view ssid) const {
    std::string stem;
    for (char c : ssid) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '_' || c == '.';
        stem += plain ? c : '_';
    }
    if (stem.empty() || stem.front() == '.') stem.insert(stem.begin(), '_');
    for (int suffix = 1;; ++suffix) {
        std::string name = suffix == 1 ? stem : stem + "-" + std::to_string(suffix);
        fs::path candidate = directory_ / (name + ".nmconnection");
        if (!files::exists(candidate)) return candidate;
    }
}

} // namespace qen
