#pragma once
// Where the system tools the helper runs live. Every tool is started by its
// absolute path from this table and never looked up through PATH, so nothing in
// the environment can put another program in its place. `--tool NAME=PATH`
// replaces an entry (tests put tools of their own there).
//
// It also holds how long a tool may run: every tool runs on the work queue, so one
// that hangs would hold up every request behind it.

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qen {

// The deadline of a tool unless `--tool-timeout` says otherwise.
inline constexpr std::chrono::milliseconds defaultToolDeadline = std::chrono::seconds(30);

class ToolPaths {
  public:
    // The usual absolute paths on Debian: systemctl, resolvectl, nscd, ifconfig, lsof, ps, nmcli.
    ToolPaths();

    // The names the table knows, in a fixed order.
    static std::vector<std::string> names();

    // The path of tool `name`. Throws std::invalid_argument for a name not in the table.
    const std::string& path(std::string_view name) const;

    // Replaces the path of tool `name`. Throws std::invalid_argument (with a text for the
    // command line) when the name is not in the table or `toolPath` is not absolute.
    void set(std::string_view name, std::string toolPath);

    // The same from one `NAME=PATH` argument of `--tool`.
    void setFromArgument(std::string_view nameEqualsPath);

    const std::string& systemctl() const { return path("systemctl"); }
    const std::string& resolvectl() const { return path("resolvectl"); }
    const std::string& nscd() const { return path("nscd"); }
    const std::string& ifconfig() const { return path("ifconfig"); }
    const std::string& lsof() const { return path("lsof"); }
    const std::string& ps() const { return path("ps"); }
    const std::string& nmcli() const { return path("nmcli"); }

    // How long one run of any tool may take before it is killed.
    std::chrono::milliseconds deadline() const { return deadline_; }
    // Throws std::invalid_argument unless `deadline` is positive.
    void setDeadline(std::chrono::milliseconds deadline);

  private:
    std::map<std::string, std::string, std::less<>> paths_;
    std::chrono::milliseconds deadline_ = defaultToolDeadline;
};

} // namespace qen
