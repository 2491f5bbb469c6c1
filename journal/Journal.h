#pragma once
// The event journal: one HelperEvent per line of "events.jsonl" in the support
// directory, as compact JSON with every "/" escaped, each line ended by a line
// feed. The file is bounded: once an append takes it past `sizeLimit` bytes it is
// cut back to its newest `keptLines` non-empty lines.
//
// Every member is safe to call from any thread: appends, trims and reads of one
// Journal are serialised by its own lock, so lines stay whole and a trim never
// loses an append that met it. The daemon owns exactly one Journal.

#include "platform/base/Log.h"
#include "platform/fs/SystemPaths.h"
#include "protocol/Event.h"

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qen {

// Creates the support directory (and missing parents) with mode 0755 when it is missing;
// failures are ignored, the next write reports nothing either.
void ensureSupportDirectory(const SystemPaths& paths);

// The bytes a trim leaves of `text`: its last `count` non-empty lines, joined by line feeds
// and ended by one. Blank lines are dropped; a text without any line gives "\n".
std::string journalTail(std::string_view text, std::size_t count);

class Journal {
  public:
    static constexpr std::size_t sizeLimit = 512000;
    static constexpr std::size_t keptLines = 2000;

    Journal(const SystemPaths& paths, Log& log);

    // Records one event; never fails towards the caller. The event carries exactly `testMark`
    // (whether it comes from a test session's request or job), whatever mark it was built
    // with. Mirrors its English message to the log (error level for errors) before any file
    // work, appends its line and trims the file when it has grown too big. Below the limit
    // this costs one open, one write and one fstat: the file is not read.
    void append(HelperEvent event, bool testMark);

    // Records `events`, each carrying `testMark`, in order with the same outcome as one append
    // each (the same log lines, the same file, trimmed wherever a single append would have
    // trimmed it), but with one write and, once past the limit, one read and one replace of
    // the file.
    void appendAll(std::vector<HelperEvent> events, bool testMark);

    // Applies the size limit now; never fails towards the caller.
    void trim();

    void ensureSupportDirectory() const;

    // Every line that decodes as an event, oldest first. Blank lines and lines that do not
    // decode are skipped; a missing or unreadable file gives no events.
    std::vector<HelperEvent> readEvents() const;

  private:
    void trimLocked();
    // Replays appends whose bytes `written` (line ends at `lineEnds`) have just taken the
    // file past the limit, trimming after each line that leaves it too big.
    void trimAfterAppends(const std::string& written, const std::vector<std::size_t>& lineEnds);

    SystemPaths paths_;
    std::filesystem::path file_;
    Log& log_;
    mutable std::mutex mutex_;
};

} // namespace qen
