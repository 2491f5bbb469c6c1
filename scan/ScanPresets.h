#pragma once
// The fixed scans the application offers by name, and the port rule of the custom one.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qen {

enum class ScanPreset { quick, ports, standard, thorough, custom };

// The preset whose raw text is exactly `text` (case-sensitive), or nothing.
std::optional<ScanPreset> scanPresetNamed(std::string_view text);

// "quick", "ports", "standard", "thorough" or "custom".
std::string_view rawValue(ScanPreset preset);

// The preset's own nmap arguments followed by "-T4" "-v" "--reason" "--stats-every" "2s".
// `ports` is used by `custom` only, which must have been given ports that pass
// isValidPortSpec; the other presets ignore it.
std::vector<std::string> presetArguments(ScanPreset preset, const std::optional<std::string>& ports);

// 1 to 200 characters, each one of "TUtu:0123456789,-", with at least one digit.
// Numbers are not range-checked: nmap reports its own errors in the job's output.
bool isValidPortSpec(std::string_view text);

} // namespace qen
