#include "system/HostsWriter.h"

#include "platform/base/SystemError.h"
#include "platform/fs/Files.h"
#include "platform/fs/OwnedFile.h"
#include "protocol/Bilingual.h"
#include "protocol/Joined.h"
#include "system/CommandRunner.h"
#include "system/HostsDiff.h"
#include "system/HostsValidation.h"
#include "system/Utf8.h"

#include <algorithm>
#include <ctime>
#include <system_error>
#include <vector>

namespace qen {

namespace fs = std::filesystem;

HostsWriter::HostsWriter(const SystemPaths& paths, const ToolPaths& tools, Clock clock)
    : paths_(paths), tools_(tools), clock_(std::move(clock)) {}

fs::path HostsWriter::backupDirectory() const {
    return paths_.supportDirectory() / "hosts-backups";
}

std::string HostsWriter::backupName(std::chrono::system_clock::time_point time) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char stamp[32];
    size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H%M%S", &local);
    return "hosts-" + std::string(stamp, length);
}

Details HostsWriter::writeHosts(std::string_view text) const {
    if (auto problem = validateHostsText(text)) throw HelperError(*problem);

    // The bytes as they are go to the backup, so a file that is not valid UTF-8 is
    // kept whole; only the comparison for the journal reads them as text.
    const std::string current = files::readFile(paths_.hostsFile()).value_or("");
    if (current == text) return {{localized("Změny", "Changes"), localized("žádné", "none")}};

    const fs::path backup = writeBackup(current);
    pruneBackups();
    replaceHostsFile(text);
    const auto flushedBy = flushDNSCaches();

    Details details = hostsDiff(decodeUtf8(current), text);
    details.push_back({localized("Záloha", "Backup"), backup.string()});
    details.push_back({"DNS cache", flushedBy.empty()
                                        ? localized("nevyprázdněna (žádný nástroj)", "not flushed (no tool)")
                                        : localized("vyprázdněna (" + joined(flushedBy) + ")",
                                                    "flushed (" + joined(flushedBy) + ")")});
    return details;
}

fs::path HostsWriter::writeBackup(std::string_view content) const {
    const fs::path directory = backupDirectory();
    files::ensureDirectory(directory, 0755);
    // Within one second a second backup replaces the first: it holds the content the
    // second write replaced.
    const fs::path backup = directory / backupName(clock_());
    files::writeAtomically(backup, content, 0644);
    return backup;
}

void HostsWriter::pruneBackups() const {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator entries(backupDirectory(), error), end; !error && entries != end;
         entries.increment(error)) {
        std::string name = entries->path().filename().string();
        if (name.starts_with("hosts-")) names.push_back(std::move(name));
    }
    if (names.size() <= maxBackups) return;
    // The names carry the time in sortable form, so the first ones are the oldest.
    std::sort(names.begin(), names.end());
    for (size_t i = 0; i + maxBackups < names.size(); ++i) {
        std::error_code ignored;
        fs::remove(backupDirectory() / names[i], ignored);
    }
}

void HostsWriter::replaceHostsFile(std::string_view text) const {
    const fs::path temporary = paths_.hostsTemporaryFile();
    files::writeOwnedFile(temporary, text, 0644, 0, 0);
    std::error_code error;
    fs::rename(temporary, paths_.hostsFile(), error);
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        const std::string reason = errorText(error.value());
        throw HelperError(localized("Zápis /etc/hosts selhal: ", "Writing /etc/hosts failed: ") + reason);
    }
}

std::vector<std::string> HostsWriter::flushDNSCaches() const {
    // Either cache may be absent (systemd-resolved and nscd are optional packages);
    // the new file stands whatever the tools answer, so only whether a tool ran counts.
    struct Flush {
        std::string name;
        const std::string& path;
        std::vector<std::string> arguments;
    };
    const Flush flushes[] = {{"resolvectl", tools_.resolvectl(), {"flush-caches"}},
                             {"nscd", tools_.nscd(), {"-i", "hosts"}}};
    std::vector<std::string> ran;
    for (const auto& flush : flushes) {
        if (!files::exists(flush.path)) continue;
        // -1: it could not be started.
        if (runCommand(flush.path, flush.arguments, tools_.deadline()).status != -1)
            ran.push_back(flush.name);
    }
    return ran;
}

} // namespace qen
