#include "system/HostsValidation.h"

#include "protocol/Bilingual.h"

#include <gtest/gtest.h>

namespace qen {
namespace {

const std::string tooLarge = "The file is too large.";
const std::string invalid = "The file contains invalid characters.";
const std::string missing =
    "The “127.0.0.1 localhost” entry is missing – the system behaves unpredictably without it.";

// Pads `text` with comment lines to exactly `size` bytes.
std::string paddedTo(std::string text, size_t size) {
    text += "#";
    text.append(size - text.size(), 'x');
    return text;
}

TEST(ValidateHostsText, Cases) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> message;
    } cases[] = {
        {"tab and broadcasthost", "127.0.0.1\tlocalhost broadcasthost\n", std::nullopt},
        {"with comment", "127.0.0.1 localhost # loopback", std::nullopt},
        {"among other entries", "::1 localhost\n10.0.0.1 a localhost b\n127.0.0.1 x localhost\n",
         std::nullopt},
        {"commented out", "#127.0.0.1 localhost\n", missing},
        {"upper case", "127.0.0.1 LOCALHOST\n", missing},
        {"trailing dot", "127.0.0.1 localhost.\n", missing},
        {"IPv6 only", "::1 localhost\n", missing},
        {"other loopback address", "127.0.0.2 localhost\n", missing},
        {"CR LF line ends", "127.0.0.1 localhost\r\n::1 localhost\r\n", missing},
        {"empty", "", missing},
        {"NUL with localhost", std::string("127.0.0.1 localhost\n#\0\n", 23), invalid},
        {"exactly the limit", paddedTo("127.0.0.1 localhost\n", 524288), std::nullopt},
        {"one byte over", paddedTo("127.0.0.1 localhost\n", 524289), tooLarge},
        {"over the limit and with NUL", paddedTo(std::string("\0", 1), 524289), tooLarge},
    };
    for (const auto& c : cases)
        EXPECT_EQ(validateHostsText(c.text), c.message) << c.name;
}

TEST(ValidateHostsText, CzechTexts) {
    setCurrentLanguage(AppLanguage::cs);
    EXPECT_EQ(validateHostsText(std::string(524289, 'a')), "Soubor je příliš velký.");
    EXPECT_EQ(validateHostsText(std::string("\0", 1)), "Soubor obsahuje neplatné znaky.");
    EXPECT_EQ(validateHostsText("::1 localhost"),
              "Chybí záznam „127.0.0.1 localhost“ – bez něj se systém chová nepředvídatelně.");
    setCurrentLanguage(AppLanguage::en);
}

} // namespace
} // namespace qen
