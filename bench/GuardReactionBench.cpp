// How long an address that DHCP gave a new adapter lasts with the guard on
// (GuardReaction.h): a private NetworkManager that makes its own profiles for new
// adapters, a DHCP server answering at once on every adapter's peer, and the real
// QENHelper with NetworkManager as its store and `--apply kernel`. Five counted rounds,
// their medians, and the goal: the address gone within 1.2 × (debounce + NetworkManager's
// own time to make the profile).

#include "GuardReaction.h"
#include "HelperOnNetworkManager.h"

#include <cstdio>
#include <exception>

using namespace qen;

int main() try {
    testing::PrivateNetworkManager networkManager({.autoDefault = true});
    bench::SignedClient client;
    bench::HelperOnNetworkManager helper(networkManager, client, {.apply = "kernel", .guard = true});

    const bench::GuardReaction reaction =
        bench::measureGuardReaction(networkManager, 5, [&] { return helper.log(); });
    if (reaction.skipped)
        std::printf("%d round(s) without a lease to take away were not counted\n", reaction.skipped);
    std::vector<double> created, gone;
    for (const auto& round : reaction.rounds) {
        created.push_back(round.created);
        gone.push_back(round.gone);
    }
    const double reference = bench::guardDebounceMs + bench::median(created);
    std::printf("median: address gone %.1f ms; debounce + NetworkManager's creation %.1f ms; ratio %.2f "
                "(goal <= 1.20, i.e. <= %.1f ms)\n",
                bench::median(gone), reference, bench::median(gone) / reference, 1.2 * reference);
    return 0;
} catch (const std::exception& failed) {
    std::fprintf(stderr, "guard_reaction_bench: %s\n", failed.what());
    return 1;
}
