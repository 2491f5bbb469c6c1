#include "journal/Journal.h"

#include "platform/base/SystemError.h"
#include "platform/fs/Files.h"
#include "protocol/EventCoding.h"
#include "protocol/Json.h"

#include <cerrno>
#include <string.h> // memrchr

namespace qen {

void ensureSupportDirectory(const SystemPaths& paths) {
    try {
        files::ensureDirectory(paths.supportDirectory(), 0755);
    } catch (const std::exception&) {
        // Best effort: the write that needs the directory fails on its own and is ignored there.
    }
}

namespace {

// The cut found by scanning back from the end: where the kept part begins, how many lines
// it holds and whether its bytes are already the trimmed text (no blank line inside, a final
// line feed), so that they can be written as they are.
struct Cut {
    std::size_t offset = 0;
    std::size_t lines = 0;
    bool verbatim = true;
};

Cut findCut(std::string_view text, std::size_t count) {
    Cut cut;
    cut.offset = text.size();
    if (text.empty()) return cut;
    const char* data = text.data();
    std::size_t end = text.size(); // end of the current piece, exclusive
    if (text.back() == '\n')
        --end; // the empty piece after the final line feed is not a line
    else
        cut.verbatim = false; // the last line needs its line feed
    bool blankSinceKept = false;
    while (cut.lines < count) {
        const void* feed = end == 0 ? nullptr : ::memrchr(data, '\n', end);
        const std::size_t start =
            feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - data) + 1 : 0;
        if (start == end) {
            blankSinceKept = true;
        } else {
            if (blankSinceKept) cut.verbatim = false; // a blank line lies inside the kept part
            blankSinceKept = false;
            ++cut.lines;
            cut.offset = start;
        }
        if (!feed) break;
        end = start - 1;
    }
    return cut;
}

// The trimmed text as a view: into `text` itself when its tail can be kept as it is,
// otherwise into `scratch`, rebuilt without blank lines.
std::string_view tailView(std::string_view text, std::size_t count, std::string& scratch) {
    const Cut cut = findCut(text, count);
    if (cut.lines == 0) return "\n";
    if (cut.verbatim) return text.substr(cut.offset);
    scratch.clear();
    scratch.reserve(text.size() - cut.offset + 1);
    std::string_view rest = text.substr(cut.offset);
    while (!rest.empty()) {
        const std::size_t feed = rest.find('\n');
        const std::string_view line = rest.substr(0, feed);
        if (!line.empty()) {
            scratch += line;
            scratch += '\n';
        }
        if (feed == std::string_view::npos) break;
        rest.remove_prefix(feed + 1);
    }
    return scratch;
}

// The same cut applied to `text` itself. A verbatim tail moves to the front of the buffer it
// is in, so replaying many appends reuses one allocation instead of copying into new ones.
void trimInPlace(std::string& text, std::size_t count, std::string& scratch) {
    const Cut cut = findCut(text, count);
    if (cut.lines != 0 && cut.verbatim) {
        text.erase(0, cut.offset);
        return;
    }
    const std::string_view tail = tailView(text, count, scratch);
    if (tail.data() != scratch.data()) scratch.assign(tail);
    text.swap(scratch);
}

} // namespace

std::string journalTail(std::string_view text, std::size_t count) {
    std::string scratch;
    const std::string_view tail = tailView(text, count, scratch);
    if (tail.data() == scratch.data()) return scratch;
    return std::string(tail);
}

Journal::Journal(const SystemPaths& paths, Log& log) : paths_(paths), file_(paths.journalFile()), log_(log) {}

void Journal::ensureSupportDirectory() const {
    qen::ensureSupportDirectory(paths_);
}

void Journal::append(HelperEvent event, bool testMark) {
    std::vector<HelperEvent> one;
    one.push_back(std::move(event));
    appendAll(std::move(one), testMark);
}

void Journal::appendAll(std::vector<HelperEvent> events, bool testMark) {
    std::lock_guard lock(mutex_);
    std::string written;
    std::vector<std::size_t> lineEnds;
    for (auto& event : events) {
        event.test = testMark ? std::optional<bool>(true) : std::nullopt;
        // Mirrored first, so that the log keeps the event even when the file cannot be written.
        // In English, the language of the helper's other log lines: one language in the log.
        log_.write(event.isError ? LogLevel::error : LogLevel::notice,
                   event.messageEN.value_or(event.message));
        try {
            std::string line = compactJSON(Json(event));
            line += '\n';
            written += line;
        } catch (const std::exception&) {
            continue; // the event cannot be encoded: it is lost
        }
        lineEnds.push_back(written.size());
    }
    if (written.empty()) return;
    off_t size = 0;
    try {
        try {
            size = files::appendToFile(file_, written, 0644);
        } catch (const SystemError& error) {
            // The usual case needs no directory check; only a missing directory costs one.
            if (error.code() != ENOENT) throw;
            ensureSupportDirectory();
            size = files::appendToFile(file_, written, 0644);
        }
    } catch (const std::exception&) {
        return;
    }
    // The sizes after each line only grow, so no earlier line can have passed the limit.
    if (static_cast<std::size_t>(size) > sizeLimit) trimAfterAppends(written, lineEnds);
}

void Journal::trimAfterAppends(const std::string& written, const std::vector<std::size_t>& lineEnds) {
    try {
        auto text = files::readFile(file_);
        if (!text) return;
        if (!text->ends_with(written)) {
            trimLocked(); // someone else wrote to the file: only the final state can be applied
            return;
        }
        std::string kept = std::move(*text);
        kept.resize(kept.size() - written.size());
        std::string scratch;
        std::size_t start = 0;
        for (const std::size_t end : lineEnds) {
            kept.append(written, start, end - start);
            start = end;
            if (kept.size() > sizeLimit) trimInPlace(kept, keptLines, scratch);
        }
        files::writeAtomically(file_, kept, 0644);
    } catch (const std::exception&) {
        // Left untrimmed until the next append.
    }
}

void Journal::trim() {
    std::lock_guard lock(mutex_);
    trimLocked();
}

void Journal::trimLocked() {
    try {
        const auto size = files::fileSize(file_);
        if (!size || static_cast<std::size_t>(*size) <= sizeLimit) return;
        const auto text = files::readFile(file_);
        if (!text) return;
        std::string scratch;
        files::writeAtomically(file_, tailView(*text, keptLines, scratch), 0644);
    } catch (const std::exception&) {
        // Left untrimmed until the next append.
    }
}

std::vector<HelperEvent> Journal::readEvents() const {
    std::optional<std::string> text;
    {
        std::lock_guard lock(mutex_);
        text = files::readFile(file_);
    }
    std::vector<HelperEvent> events;
    if (!text) return events;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t feed = rest.find('\n');
        const std::string_view line = rest.substr(0, feed);
        if (!line.empty()) {
            const Json json = Json::parse(line, nullptr, false);
            if (!json.is_discarded()) {
                try {
                    events.push_back(json.get<HelperEvent>());
                } catch (const std::exception&) {
                    // Not an event: skipped.
                }
            }
        }
        if (feed == std::string_view::npos) break;
        rest.remove_prefix(feed + 1);
    }
    return events;
}

} // namespace qen
