#pragma once
// Replaces the hosts file with a new text from the application: validates it, keeps
// a timestamped backup of the current file, writes the new one aside with mode 0644
// and owner 0:0, renames it into place in one step and flushes the DNS caches.

#include "platform/fs/SystemPaths.h"
#include "platform/process/ToolPaths.h"
#include "protocol/Event.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qen {

class HostsWriter {
  public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // The most backups kept after a write.
    static constexpr size_t maxBackups = 30;

    // `clock` names the backups (local time); tests pass their own.
    HostsWriter(const SystemPaths& paths, const ToolPaths& tools,
                Clock clock = std::chrono::system_clock::now);

    // Writes `text` as the new hosts file and returns the journal rows of the change,
    // built once in the current language. An unchanged text gives only
    // "Changes" = "none" and touches nothing. The "DNS cache" row names the cache tools
    // that ran, or says that none is installed. Throws HelperError for an invalid text
    // (nothing touched) and for a failed rename ("Writing /etc/hosts failed: …"; the
    // temporary file is removed), SystemError when the backup or the temporary file
    // cannot be written (the hosts file is then unchanged). A failing or missing DNS
    // cache tool is ignored. Must not run concurrently with itself (the work queue).
    Details writeHosts(std::string_view text) const;

    // <support directory>/hosts-backups
    std::filesystem::path backupDirectory() const;

    // "hosts-" and the local time as 2026-12-08T214005.
    static std::string backupName(std::chrono::system_clock::time_point time);

  private:
    std::filesystem::path writeBackup(std::string_view content) const;
    void pruneBackups() const;
    void replaceHostsFile(std::string_view text) const;
    // The names of the cache tools that ran ("resolvectl", "nscd"), in that order.
    std::vector<std::string> flushDNSCaches() const;

    SystemPaths paths_;
    ToolPaths tools_;
    Clock clock_;
};

} // namespace qen
