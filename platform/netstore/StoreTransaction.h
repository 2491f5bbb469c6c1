#pragma once
// The transaction frame, written once for every writer of the store (the helper's
// SystemConfigWriter, qen-netprefs): open a reference, take the lock (waiting), run
// the body on the in-memory model, commit, apply, unlock. Each step is a call of the
// backend's StoreSession (NetworkStore.h), so what a step does on the store file or on
// NetworkManager is the backend's; what happens when it fails is decided here:
//
//   body fails   → the changes are dropped, unlock; the body's error, unchanged
//   commit fails → the changes are dropped, unlock; nothing was written
//   apply fails  → unlock; the store keeps the commit (saved, not in force)

#include "platform/netstore/NetworkPreferencesFactory.h"

#include <functional>
#include <stdexcept>
#include <string_view>

namespace qen {

enum class TransactionStep { open, lock, commit, apply };

// A step of the frame failed; `error` is the store's (its text goes after the caller's
// text for the step and ": ").
class TransactionFailure : public std::runtime_error {
  public:
    TransactionFailure(TransactionStep step, PreferencesError error)
        : std::runtime_error(error.what()), step_(step), error_(std::move(error)) {}
    TransactionStep step() const { return step_; }
    const PreferencesError& error() const { return error_; }

  private:
    TransactionStep step_;
    PreferencesError error_;
};

// Runs `body` as one transaction on a reference named `clientName`. Throws
// TransactionFailure for a failed step (the store's PreferencesError inside), or the
// body's own exception as it is, a PreferencesError of the model included.
void runTransaction(const NetworkPreferencesFactory& factory, std::string_view clientName,
                    const std::function<void(NetworkPreferences&)>& body);

} // namespace qen
