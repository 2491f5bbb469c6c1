#include "wifi/WiFiChecks.h"

#include "netconfig/InterfaceNames.h"
#include "netconfig/UnicodeText.h"
#include "protocol/Bilingual.h"

#include <algorithm>

namespace qen {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

void checkWiFiInterface(std::string_view interface) {
    // Whether the interface is wireless at all is found out when the network is saved.
    if (!isInterfaceName(interface)) throwHelperError("Neplatné Wi-Fi rozhraní.", "Invalid Wi-Fi interface.");
}

void checkSSID(std::string_view ssid) {
    if (ssid.empty() || ssid.size() > 32 || containsControlCharacter(ssid))
        throwHelperError("Neplatné SSID.", "Invalid SSID.");
}

void checkWiFiPassword(std::string_view password) {
    const size_t characters = characterCount(password);
    bool valid = (characters >= 8 && characters <= 63) ||
                 (password.size() == 64 && std::all_of(password.begin(), password.end(), isHexDigit));
    if (!valid) throwHelperError("Heslo musí mít 8–63 znaků.", "The password must be 8–63 characters.");
}

WifiSecurity securityForWord(std::string_view word) {
    if (word == "open") return WifiSecurity::none;
    if (word == "wpa3") return WifiSecurity::wpa3Personal;
    if (word == "wpa2wpa3") return WifiSecurity::wpa3Transition;
    return WifiSecurity::wpa2Personal;
}

} // namespace qen
