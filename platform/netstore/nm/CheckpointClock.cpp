#include "platform/netstore/nm/CheckpointClock.h"

namespace qen::nm {

std::string CheckpointClock::create(const std::vector<std::string>& interfaces,
                                    std::chrono::seconds firstStep) {
    const auto now = Clock::now();
    path_ = client_.createCheckpoint(interfaces, grace_ + firstStep);
    expiry_ = now + grace_ + firstStep;
    return path_;
}

void CheckpointClock::before(std::chrono::seconds step) {
    const auto now = Clock::now();
    if (path_.empty() || expiry_ - now >= step) return;
    client_.extendCheckpoint(path_, grace_ + step);
    expiry_ = now + grace_ + step;
}

std::chrono::seconds CheckpointClock::callsOf(int calls, std::chrono::milliseconds callDeadline) {
    return std::chrono::ceil<std::chrono::seconds>(callDeadline * calls);
}

} // namespace qen::nm
