#pragma once
// How long an address that DHCP gave a new adapter lasts with the DHCP guard on.
//
// Needs a private NetworkManager that makes its own profiles for new adapters
// (`autoDefault`) and the real helper with the guard on in its namespace. Each round plugs
// in a new adapter with a DHCP server answering at once on its peer, and reads, on one
// clock (the wall clock, which NetworkManager's log and `ip -ts monitor` use):
//   created    NetworkManager's own time to make "Wired connection N" (its log);
//   updated    the profile's update (NetworkManager's audit line of the guard's change);
//   reapplied  the device's re-apply (the same);
//   gone       the adapter's address deleted (`ip -ts monitor address`);
// each from the adapter appearing. The goal compares `gone` with the guard's debounce
// plus `created`.

#include "testsupport/PrivateNetworkManager.h"

#include <functional>
#include <string>
#include <vector>

namespace qen::bench {

inline constexpr double guardDebounceMs = 300;

struct GuardRound {
    std::string adapter;
    double created = 0, updated = 0, reapplied = 0, gone = 0; // ms after the adapter appeared
};

struct GuardReaction {
    std::vector<GuardRound> rounds;
    // Rounds in which NetworkManager's DHCP client had not taken the offer when the guard
    // acted: there was no address to take away, so they measure nothing and are not counted.
    int skipped = 0;
};

// Plugs in adapters en2, en3, … until `rounds` rounds are counted (at most 2 × rounds + 2
// tries), printing each round. Throws std::runtime_error, with NetworkManager's log and
// `helperLog()`, when an address does not go or too few rounds had one.
GuardReaction measureGuardReaction(testing::PrivateNetworkManager& networkManager, int rounds,
                                   const std::function<std::string()>& helperLog);

} // namespace qen::bench
