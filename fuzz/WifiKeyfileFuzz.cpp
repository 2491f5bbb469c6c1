// A Wi-Fi profile's keyfile as the Wi-Fi store reads and edits it. The file is kept line
// for line; a value set is read back as set, also after the text is read again; a key
// removed is gone; an SSID reads back as the bytes it was written from.
//
// The input is split at its first NUL: the file text, then the value to set.

#include "platform/wifi/WifiKeyfile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto split = input.find('\0');
    const std::string_view text = input.substr(0, split);
    const std::string_view value = split == std::string_view::npos ? input : input.substr(split + 1);

    qen::KeyfileLines keyfile(text);
    std::string expected(text);
    if (!expected.empty() && expected.back() != '\n') expected += '\n';
    if (keyfile.text() != expected) std::abort();
    (void)keyfile.value("wifi", "ssid");
    (void)keyfile.value("wifi-security", "psk");
    (void)keyfile.hasSection("wifi");

    keyfile.set("wifi-security", "psk", value);
    if (keyfile.value("wifi-security", "psk") != value) std::abort();
    keyfile.setRaw("wifi", "ssid", qen::encodeSSID(value));
    const qen::KeyfileLines again(keyfile.text());
    if (again.value("wifi-security", "psk") != value) std::abort();
    const auto ssid = again.rawValue("wifi", "ssid");
    if (!ssid || qen::decodeSSID(*ssid) != value) std::abort();

    keyfile.remove("wifi-security", "psk");
    if (keyfile.value("wifi-security", "psk")) std::abort();
    return 0;
}
