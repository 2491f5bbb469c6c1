#pragma once
// The checks of a Wi-Fi request, in the order they run, and what a security word
// asks for. Each check throws HelperError with the text of the current language.

#include "platform/wifi/WifiProfiles.h"

#include <string_view>

namespace qen {

// An interface name (netconfig/InterfaceNames.h).
void checkWiFiInterface(std::string_view interface);
// 1 to 32 bytes of well-formed UTF-8 without control or format characters.
void checkSSID(std::string_view ssid);
// 8 to 63 user-perceived characters, or exactly 64 hexadecimal digits (the key itself).
void checkWiFiPassword(std::string_view password);

// "open", "wpa3" and "wpa2wpa3" name their security; any other word is WPA2 Personal.
WifiSecurity securityForWord(std::string_view word);

} // namespace qen
