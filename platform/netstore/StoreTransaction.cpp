#include "platform/netstore/StoreTransaction.h"

namespace qen {

void runTransaction(const NetworkPreferencesFactory& factory, std::string_view clientName,
                    const std::function<void(NetworkPreferences&)>& body) {
    PreferencesError openError;
    auto preferences = factory.create(clientName, &openError);
    if (!preferences) throw TransactionFailure(TransactionStep::open, std::move(openError));
    if (!preferences->lock(true)) throw TransactionFailure(TransactionStep::lock, preferences->lastError());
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
    if (!preferences->commitChanges())
        throw TransactionFailure(TransactionStep::commit, preferences->lastError());
    if (!preferences->applyChanges())
        throw TransactionFailure(TransactionStep::apply, preferences->lastError());
}

} // namespace qen
