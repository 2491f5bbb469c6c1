#pragma once
// A transaction's checkpoint and its own rollback timeout.
//
// NetworkManager rolls a checkpoint back by itself when its timeout passes: that is what
// undoes a transaction whose helper died. It must never fire while the helper is still at
// work, and should fire soon once it is gone. So the timeout is not set once for the
// longest commit: before each step, given the longest that step may take (its calls'
// deadlines), the timeout is moved out to the step plus a grace period whenever it could
// otherwise pass within the step. A dead helper is rolled back at most one step and the
// grace period after its last step began; a living one, never behind its back.

#include "platform/netstore/nm/NmClient.h"

#include <chrono>
#include <string>
#include <vector>

namespace qen::nm {

class CheckpointClock {
  public:
    using Clock = std::chrono::steady_clock;

    CheckpointClock(Client& client, std::chrono::seconds grace) : client_(client), grace_(grace) {}

    // Creates the checkpoint over `interfaces`, to outlast `firstStep`; returns its path.
    std::string create(const std::vector<std::string>& interfaces, std::chrono::seconds firstStep);
    // Before a step that may take up to `step`: the checkpoint outlasts it.
    void before(std::chrono::seconds step);

    // A step of `calls` calls into NetworkManager, each with `callDeadline`, in whole seconds.
    static std::chrono::seconds callsOf(int calls, std::chrono::milliseconds callDeadline);

  private:
    Client& client_;
    const std::chrono::seconds grace_;
    std::string path_;
    // No later than NetworkManager's own: taken before the call that set it.
    Clock::time_point expiry_{};
};

} // namespace qen::nm
