#include "scan/ScanPresets.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace qen {
namespace {

using Arguments = std::vector<std::string>;

TEST(ScanPresets, NamesMatchExactly) {
    for (const char* name : {"quick", "ports", "standard", "thorough", "custom"}) {
        const auto preset = scanPresetNamed(name);
        ASSERT_TRUE(preset) << name;
        EXPECT_EQ(rawValue(*preset), name);
    }
    for (const char* name : {"Quick", "QUICK", " quick", "quick ", "", "fast"})
        EXPECT_FALSE(scanPresetNamed(name)) << name;
    EXPECT_FALSE(scanPresetNamed(std::string_view("quick\0", 6)));
}

TEST(ScanPresets, ArgumentsAreThePresetsOwnThenTheCommonTail) {
    const Arguments tail = {"-T4", "-v", "--reason", "--stats-every", "2s"};
    struct Case {
        ScanPreset preset;
        Arguments own;
    };
    const Case cases[] = {
        {ScanPreset::quick, {"-sn"}},
        {ScanPreset::ports, {"-sS", "--top-ports", "100"}},
        {ScanPreset::standard, {"-sS", "-sV", "-O", "--osscan-guess", "--top-ports", "1000"}},
        {ScanPreset::thorough,
         {"-sS", "-sU", "-sV", "-O", "--osscan-guess", "-sC", "-p",
          "T:1-65535,U:53,67,69,123,137,138,161,162,500,514,520,623,1900,4500,5353"}},
        {ScanPreset::custom, {"-sS", "-sU", "-p", "T:22,U:53"}},
    };
    for (const auto& c : cases) {
        Arguments expected = c.own;
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ(presetArguments(c.preset, "T:22,U:53"), expected) << rawValue(c.preset);
    }
    EXPECT_EQ(presetArguments(ScanPreset::quick, std::nullopt),
              (Arguments{"-sn", "-T4", "-v", "--reason", "--stats-every", "2s"}));
}

TEST(ScanPresets, PortSpecRule) {
    struct Case {
        std::string ports;
        bool valid;
    };
    const Case cases[] = {
        {"22", true},
        {"T:1-65535,U:53", true},
        {"t:22,u:53", true},
        {"99999", true}, // numbers are nmap's to check
        {"-1", true},
        {"1-", true},
        {"T:,U:", false}, // no digit
        {"", false},
        {",-:", false},
        {"22 80", false},
        {"22,80;", false},
        {"S:22", false},
        {"22\n", false},
        {std::string(200, '1'), true},
        {std::string(201, '1'), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isValidPortSpec(c.ports), c.valid) << '"' << c.ports << '"';
}

} // namespace
} // namespace qen
