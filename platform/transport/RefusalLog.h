#pragma once
// Log lines that a local user cannot turn into a flood (refused peers, undecodable
// messages): per user, the first line is logged in full, and later ones only as a count
// once a minute.

#include "platform/base/Log.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unordered_map>

namespace qen {

class RefusalLog {
  public:
    using Clock = std::chrono::steady_clock;

    // `counted` says what was counted: "Peers of uid 1000 <counted> 99 more times …".
    explicit RefusalLog(Log& log, Clock::duration window = std::chrono::minutes(1),
                        std::string counted = "refused");

    // Logs `line` when it is the user's first refusal in the current window; counts it otherwise.
    void refused(uid_t uid, std::string_view line, Clock::time_point now = Clock::now());

    // Logs the counts of the windows that have ended by `now`. Returns when the next one
    // ends, if a count is waiting for it.
    std::optional<Clock::time_point> flush(Clock::time_point now = Clock::now());

  private:
    struct Window {
        Clock::time_point start;
        unsigned long counted = 0; // refusals not logged one by one
    };
    void logCount(uid_t uid, const Window& window);

    Log& log_;
    Clock::duration length_;
    std::string counted_;
    std::unordered_map<uid_t, Window> windows_;
};

} // namespace qen
