#include "ifaces/TunnelOwners.h"

#include "system/CommandRunner.h"
#include "system/Utf8.h"

#include <algorithm>
#include <charconv>
#include <map>

namespace qen {
namespace {

std::string_view trimmed(std::string_view text, std::string_view characters) {
    while (!text.empty() && characters.find(text.front()) != std::string_view::npos)
        text.remove_prefix(1);
    while (!text.empty() && characters.find(text.back()) != std::string_view::npos)
        text.remove_suffix(1);
    return text;
}

constexpr std::string_view whiteSpace = " \t\n\r\v\f";

std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> parts;
    while (!text.empty()) {
        std::size_t end = text.find_first_of(separators);
        std::string_view part = text.substr(0, end);
        if (!part.empty()) parts.push_back(part);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return parts;
}

std::optional<std::int32_t> parseSignedDecimal(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    std::int32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string toLower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

std::optional<std::string> nameFromText(std::string_view text) {
    constexpr std::string_view prefix = "#viscosity name ";
    for (std::string_view line : split(text, "\n\r")) {
        line = trimmed(line, " \t");
        if (!line.starts_with(prefix)) continue;
        std::string_view name = trimmed(line.substr(prefix.size()), " \t\n\r\v\f\"'");
        if (!name.empty()) return std::string(name);
    }
    return std::nullopt;
}

std::optional<std::string> nameFromPath(std::string_view path) {
    auto components = split(path, "/");
    if (components.empty()) return std::nullopt;
    for (auto it = components.rbegin(); it != components.rend(); ++it) {
        if (it->size() > 5 && it->ends_with(".tblk")) return std::string(it->substr(0, it->size() - 5));
    }
    std::string_view last = components.back();
    std::size_t dot = last.rfind('.');
    if (dot != std::string_view::npos && dot > 0) last = last.substr(0, dot);
    std::string lower = toLower(last);
    if (lower.empty() || lower == "config" || lower == "client") return std::nullopt;
    return std::string(last);
}

TunnelOwner describe(const ToolPaths& tools, const TunnelHolder& holder) {
    TunnelOwner owner;
    owner.interface = holder.interface;
    owner.pid = holder.pid;
    std::string pid = std::to_string(holder.pid);
    owner.executable = std::string(
        trimmed(runCommand(tools.ps(), {"-o", "comm=", "-p", pid}, tools.deadline()).output, whiteSpace));

    std::vector<std::string> arguments;
    for (const std::string& raw : processArguments(holder.pid))
        arguments.push_back(decodeUtf8(raw));
    if (!arguments.empty()) owner.arguments.assign(arguments.begin() + 1, arguments.end());

    std::optional<std::string> path = configurationPath(arguments);
    if (path && !path->starts_with('/')) {
        auto lsof = runCommand(tools.lsof(), {"-a", "-nP", "-w", "-p", pid, "-d", "cwd", "-F", "n"},
                               tools.deadline());
        if (auto directory = workingDirectoryFromLsof(lsof.output)) path = *directory + "/" + *path;
    }
    std::optional<std::string> text;
    if (path) {
        if (auto bytes = readSmallRegularFile(*path, maxTunnelConfigurationBytes)) text = decodeUtf8(*bytes);
    }
    owner.connectionName = connectionName(path, text);
    return owner;
}

} // namespace

std::vector<TunnelHolder> firstHolders(const std::vector<TunnelHolder>& holders) {
    std::map<std::string, std::int32_t> owners; // std::string's order is the byte order
    for (const TunnelHolder& holder : holders)
        owners.try_emplace(holder.interface, holder.pid);
    std::vector<TunnelHolder> result;
    for (auto& [interface, pid] : owners)
        result.push_back({interface, pid});
    return result;
}

std::vector<TunnelHolder> tunnelHoldersFromLsof(std::string_view output) {
    std::vector<TunnelHolder> holders;
    std::optional<std::int32_t> current;
    for (std::string_view line : split(output, "\n")) {
        char field = line.front();
        std::string_view value = line.substr(1);
        if (field == 'p') {
            current = parseSignedDecimal(value);
        } else if (field == 'n' && current && value.find("utun_control") != std::string_view::npos) {
            std::size_t unit = value.find("unit ");
            if (unit == std::string_view::npos) continue;
            std::string_view digits = value.substr(unit + 5);
            std::size_t length = 0;
            while (length < digits.size() && digits[length] >= '0' && digits[length] <= '9')
                ++length;
            std::int64_t number = 0;
            auto [end, error] = std::from_chars(digits.data(), digits.data() + length, number);
            if (length == 0 || error != std::errc() || number < 1) continue;
            holders.push_back({"utun" + std::to_string(number - 1), *current});
        }
    }
    return holders;
}

std::optional<std::string> workingDirectoryFromLsof(std::string_view output) {
    for (std::string_view line : split(output, "\n")) {
        if (line.front() == 'n') return std::string(line.substr(1));
    }
    return std::nullopt;
}

std::optional<std::string> configurationPath(const std::vector<std::string>& arguments) {
    auto it = std::find(arguments.begin(), arguments.end(), "--config");
    if (it == arguments.end() || it + 1 == arguments.end()) return std::nullopt;
    return *(it + 1);
}

std::optional<std::string> connectionName(const std::optional<std::string>& path,
                                          const std::optional<std::string>& text) {
    if (text) {
        if (auto name = nameFromText(*text)) return name;
    }
    if (path) return nameFromPath(*path);
    return std::nullopt;
}

std::vector<TunnelOwner> listTunnelOwners(const ToolPaths& tools) {
    std::vector<TunnelOwner> owners;
    for (const TunnelHolder& holder : firstHolders(listTunnelHolders()))
        owners.push_back(describe(tools, holder));
    return owners;
}

} // namespace qen
