#include "wifi/WiFiChecks.h"

#include "protocol/Bilingual.h"
#include "protocol/Event.h"

#include <functional>
#include <gtest/gtest.h>

namespace qen {
namespace {

// The error text of a check, or "" when it passes.
std::string failureOf(const std::function<void()>& check) {
    try {
        check();
        return "";
    } catch (const HelperError& error) {
        return error.message();
    }
}

TEST(WiFiChecks, Interfaces) {
    struct Case {
        std::string interface;
        bool valid;
    } cases[] = {
        {"wlp2s0", true},
        {"wlan0", true},
        {"wlx00e04c680001", true},
        {"en0", true},               // whether it is wireless is found out when saving
        {"wlx00e04c6800011", false}, // 16 bytes
        {"-e", false},
        {".hidden", false},
        {"a/b", false},
        {"a b", false},
        {"wlp2s0\n", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failureOf([&] { checkWiFiInterface(c.interface); }),
                  c.valid ? "" : "Invalid Wi-Fi interface.")
            << c.interface;
}

TEST(WiFiChecks, SSIDs) {
    struct Case {
        std::string ssid;
        bool valid;
    } cases[] = {
        {std::string(32, 'a'), true},
        {std::string(33, 'a'), false},
        {"", false},
        {"Home\tNet", false},
        {"Home\u200DNet", false}, // zero-width joiner: a format character
        {"Kavárna U Růže", true},
        {std::string(10, 'a') + "\xC3", false}, // cut UTF-8
        {"\xF0\x9F\x93\xB6 Wi-Fi", true},
        {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failureOf([&] { checkSSID(c.ssid); }), c.valid ? "" : "Invalid SSID.") << c.ssid;
}

TEST(WiFiChecks, Passwords) {
    struct Case {
        std::string password;
        bool valid;
    } cases[] = {
        {"1234567", false},
        {"12345678", true},
        {std::string(63, 'x'), true},
        {std::string(64, 'x'), false},
        {std::string(64, 'a'), true},
        {std::string(32, 'F') + std::string(32, '9'), true},
        {std::string(65, 'a'), false},
        {"", false},
        {"žluťoučký", true},                                           // 9 characters, 14 bytes
        {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9 abcdef", true}, // a joined emoji is one character
        {"e\xCC\x81"
         "e\xCC\x81"
         "e\xCC\x81"
         "e\xCC\x81",
         false}, // 4 characters in 12 bytes
    };
    setCurrentLanguage(AppLanguage::en);
    for (const auto& c : cases)
        EXPECT_EQ(failureOf([&] { checkWiFiPassword(c.password); }),
                  c.valid ? "" : "The password must be 8–63 characters.")
            << c.password;
    setCurrentLanguage(AppLanguage::cs);
    EXPECT_EQ(failureOf([] { checkWiFiPassword("short"); }), "Heslo musí mít 8–63 znaků.");
    setCurrentLanguage(AppLanguage::en);
}

TEST(WiFiChecks, SecurityWords) {
    EXPECT_EQ(securityForWord("open"), WifiSecurity::none);
    EXPECT_EQ(securityForWord("wpa3"), WifiSecurity::wpa3Personal);
    EXPECT_EQ(securityForWord("wpa2wpa3"), WifiSecurity::wpa3Transition);
    for (const char* word : {"wpa2", "wep", "", "OPEN"})
        EXPECT_EQ(securityForWord(word), WifiSecurity::wpa2Personal);
}

} // namespace
} // namespace qen
