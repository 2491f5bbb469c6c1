#pragma once
// The last error of the network configuration store: a status code and the text
// that callers append to their own message after ": ".

#include <string>

namespace qen {

// Codes of the store's own failures. Codes below 1000 are POSIX error numbers.
enum class PreferencesStatus : int {
    ok = 0,
    failed = 1001, // the store is damaged or an apply step failed; the text says which
    invalidArgument = 1002,
    accessError = 1003,
    noKey = 1004, // the service, set, protocol or VLAN no longer exists
    keyExists = 1005,
    locked = 1006,   // this reference already holds the lock
    needLock = 1007, // unlock without lock
    // A commit failed and so did undoing it: part of it may be in the store until the
    // store's recovery undoes it (NetworkStore::recover)
    undoPending = 1008,
    prefsBusy = 3002, // another process holds the lock and waiting was not asked for
    stale = 3005,     // the store changed on disk under uncommitted changes
};

// The fixed text of a code (strerror for a POSIX number).
std::string preferencesStatusText(int code);

struct PreferencesError {
    int code = 0;
    std::string text;

    static PreferencesError status(PreferencesStatus status);
    // The status code with a more specific text.
    static PreferencesError status(PreferencesStatus status, std::string text);
    static PreferencesError posix(int number);
    bool operator==(const PreferencesError&) const = default;
};

} // namespace qen
