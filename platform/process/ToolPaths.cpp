#include "platform/process/ToolPaths.h"

#include <stdexcept>

namespace qen {

namespace {

struct DefaultTool {
    const char* name;
    const char* path;
};

// Debian 12 merges /bin and /sbin into /usr, so these are the packages' real locations.
constexpr DefaultTool defaultTools[] = {
    {"systemctl", "/usr/bin/systemctl"}, {"resolvectl", "/usr/bin/resolvectl"},
    {"nscd", "/usr/sbin/nscd"},          {"ifconfig", "/usr/sbin/ifconfig"},
    {"lsof", "/usr/bin/lsof"},           {"ps", "/usr/bin/ps"},
    {"nmcli", "/usr/bin/nmcli"},
};

} // namespace

ToolPaths::ToolPaths() {
    for (const auto& tool : defaultTools)
        paths_.emplace(tool.name, tool.path);
}

std::vector<std::string> ToolPaths::names() {
    std::vector<std::string> result;
    for (const auto& tool : defaultTools)
        result.emplace_back(tool.name);
    return result;
}

const std::string& ToolPaths::path(std::string_view name) const {
    auto found = paths_.find(name);
    if (found == paths_.end()) throw std::invalid_argument("unknown tool: " + std::string(name));
    return found->second;
}

void ToolPaths::set(std::string_view name, std::string toolPath) {
    auto found = paths_.find(name);
    if (found == paths_.end()) throw std::invalid_argument("unknown tool: " + std::string(name));
    if (toolPath.empty() || toolPath.front() != '/')
        throw std::invalid_argument("tool path must be absolute: " + toolPath);
    found->second = std::move(toolPath);
}

void ToolPaths::setDeadline(std::chrono::milliseconds deadline) {
    if (deadline.count() <= 0) throw std::invalid_argument("a tool's deadline must be positive");
    deadline_ = deadline;
}

void ToolPaths::setFromArgument(std::string_view nameEqualsPath) {
    auto equals = nameEqualsPath.find('=');
    if (equals == std::string_view::npos)
        throw std::invalid_argument("expected NAME=PATH: " + std::string(nameEqualsPath));
    set(nameEqualsPath.substr(0, equals), std::string(nameEqualsPath.substr(equals + 1)));
}

} // namespace qen
