#include "scan/ScanPresets.h"

#include <array>
#include <utility>

namespace qen {

namespace {

constexpr std::array<std::pair<ScanPreset, std::string_view>, 5> presetNames = {{
    {ScanPreset::quick, "quick"},
    {ScanPreset::ports, "ports"},
    {ScanPreset::standard, "standard"},
    {ScanPreset::thorough, "thorough"},
    {ScanPreset::custom, "custom"},
}};

constexpr std::string_view thoroughPorts =
    "T:1-65535,U:53,67,69,123,137,138,161,162,500,514,520,623,1900,4500,5353";

bool isPortSpecCharacter(char c) {
    return (c >= '0' && c <= '9') || c == 'T' || c == 'U' || c == 't' || c == 'u' || c == ':' || c == ',' ||
           c == '-';
}

} // namespace

std::optional<ScanPreset> scanPresetNamed(std::string_view text) {
    for (const auto& [preset, name] : presetNames)
        if (name == text) return preset;
    return std::nullopt;
}

std::string_view rawValue(ScanPreset preset) {
    for (const auto& [candidate, name] : presetNames)
        if (candidate == preset) return name;
    return {};
}

std::vector<std::string> presetArguments(ScanPreset preset, const std::optional<std::string>& ports) {
    std::vector<std::string> arguments;
    switch (preset) {
    case ScanPreset::quick:
        arguments = {"-sn"};
        break;
    case ScanPreset::ports:
        arguments = {"-sS", "--top-ports", "100"};
        break;
    case ScanPreset::standard:
        arguments = {"-sS", "-sV", "-O", "--osscan-guess", "--top-ports", "1000"};
        break;
    case ScanPreset::thorough:
        arguments = {"-sS", "-sU", "-sV", "-O", "--osscan-guess", "-sC", "-p", std::string(thoroughPorts)};
        break;
    case ScanPreset::custom:
        arguments = {"-sS", "-sU", "-p", ports.value_or("")};
        break;
    }
    for (const char* common : {"-T4", "-v", "--reason", "--stats-every", "2s"})
        arguments.emplace_back(common);
    return arguments;
}

bool isValidPortSpec(std::string_view text) {
    if (text.empty() || text.size() > 200) return false;
    bool digit = false;
    for (char c : text) {
        if (!isPortSpecCharacter(c)) return false;
        digit = digit || (c >= '0' && c <= '9');
    }
    return digit;
}

} // namespace qen
