#pragma once
// The one error of the network configuration store and its in-memory model: a status
// code and the text that callers append to their own message after ": ". Thrown by the
// model (NetworkPreferences and its handles), by the store's lock and by the backends.

#include <stdexcept>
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

class PreferencesError : public std::runtime_error {
  public:
    PreferencesError(int code, const std::string& text) : std::runtime_error(text), code_(code) {}

    static PreferencesError status(PreferencesStatus status);
    // The status code with a more specific text.
    static PreferencesError status(PreferencesStatus status, const std::string& text);
    // PreferencesStatus::failed with the store's or the backend's own text.
    static PreferencesError failed(const std::string& text);
    static PreferencesError posix(int number);

    int code() const { return code_; }
    bool is(PreferencesStatus status) const { return code_ == static_cast<int>(status); }
    std::string text() const { return what(); }

  private:
    int code_;
};

// The backend's service is not running now (NetworkStore::watchChanges); code `failed`.
class StoreUnavailable : public PreferencesError {
  public:
    explicit StoreUnavailable(const std::string& text)
        : PreferencesError(static_cast<int>(PreferencesStatus::failed), text) {}
};

} // namespace qen
