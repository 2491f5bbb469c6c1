#include "platform/netstore/StoreTransaction.h"

namespace qen {

void runTransaction(const NetworkPreferencesFactory& factory, std::string_view clientName,
                    const std::function<void(NetworkPreferences&)>& body) {
    // A step's error, with the step it failed in.
    auto step = [](TransactionStep failed, const auto& run) {
        try {
            return run();
        } catch (const PreferencesError& error) {
            throw TransactionFailure(failed, error);
        }
    };
    auto preferences = step(TransactionStep::open, [&] { return factory.create(clientName); });
    step(TransactionStep::lock, [&] { preferences->lock(true); });
    // Whatever ends the transaction, the lock goes with the reference; uncommitted changes
    // are dropped first, so nothing of them can be written by anyone later.
    struct Release {
        NetworkPreferences& preferences;
        ~Release() {
            preferences.synchronize();
            if (preferences.isLocked()) preferences.unlock();
        }
    } release{*preferences};
    body(*preferences);
    step(TransactionStep::commit, [&] { preferences->commitChanges(); });
    step(TransactionStep::apply, [&] { preferences->applyChanges(); });
}

} // namespace qen
