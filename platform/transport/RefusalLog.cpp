#include "platform/transport/RefusalLog.h"

#include <string>

namespace qen {

RefusalLog::RefusalLog(Log& log, Clock::duration window, std::string counted)
    : log_(log), length_(window), counted_(std::move(counted)) {}

void RefusalLog::refused(uid_t uid, std::string_view line, Clock::time_point now) {
    flush(now);
    auto [window, opened] = windows_.try_emplace(uid, Window{now, 0});
    if (!opened) {
        ++window->second.counted;
        return;
    }
    log_.error(line);
}

std::optional<RefusalLog::Clock::time_point> RefusalLog::flush(Clock::time_point now) {
    std::optional<Clock::time_point> next;
    for (auto window = windows_.begin(); window != windows_.end();) {
        Window& current = window->second;
        if (now - current.start >= length_) {
            if (current.counted == 0) {
                window = windows_.erase(window); // quiet for a whole window: the next one is logged in full
                continue;
            }
            logCount(window->first, current);
            current = Window{now, 0};
        }
        if (current.counted > 0 && (!next || current.start + length_ < *next)) next = current.start + length_;
        ++window;
    }
    return next;
}

void RefusalLog::logCount(uid_t uid, const Window& window) {
    log_.error("Peers of uid " + std::to_string(uid) + " " + counted_ + " " + std::to_string(window.counted) +
               " more times in the last minute");
}

} // namespace qen
