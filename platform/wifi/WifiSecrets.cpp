#include "platform/wifi/WifiSecrets.h"

#include "platform/base/SystemError.h"

namespace qen {

namespace {

// Older files name the section after the setting's full name.
std::string_view securitySection(const KeyfileLines& keyfile) {
    return keyfile.hasSection("wifi-security") || !keyfile.hasSection("802-11-wireless-security")
               ? "wifi-security"
               : "802-11-wireless-security";
}

bool isSecured(const KeyfileLines& keyfile) {
    auto management = keyfile.value(securitySection(keyfile), "key-mgmt");
    return management && *management != "none" && *management != "owe";
}

} // namespace

KeyfileWifiSecrets::KeyfileWifiSecrets(std::filesystem::path directory) : store_(std::move(directory)) {}

int32_t KeyfileWifiSecrets::store(std::string_view ssid, std::string_view secret) {
    try {
        int32_t status = itemNotFound;
        for (auto& stored : store_.read()) {
            if (stored.ssid != ssid || !isSecured(stored.keyfile)) continue;
            std::string_view section = securitySection(stored.keyfile);
            stored.keyfile.set(section, "psk", secret);
            // A secret the manager should ask an agent for would not be read from the file.
            stored.keyfile.remove(section, "psk-flags");
            store_.write(stored.path, stored.keyfile);
            status = 0;
        }
        return status;
    } catch (const SystemError& error) {
        return error.code();
    }
}

bool KeyfileWifiSecrets::isStored(std::string_view ssid) const {
    try {
        for (const auto& stored : store_.read())
            if (stored.ssid == ssid && stored.keyfile.rawValue(securitySection(stored.keyfile), "psk"))
                return true;
    } catch (const SystemError&) {
        // An unreadable directory holds nothing the helper can report on.
    }
    return false;
}

int32_t KeyfileWifiSecrets::remove(std::string_view ssid) {
    try {
        int32_t status = itemNotFound;
        for (auto& stored : store_.read()) {
            if (stored.ssid != ssid || !stored.keyfile.remove(securitySection(stored.keyfile), "psk"))
                continue;
            store_.write(stored.path, stored.keyfile);
            status = 0;
        }
        return status;
    } catch (const SystemError& error) {
        return error.code();
    }
}

} // namespace qen
