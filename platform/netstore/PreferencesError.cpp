#include "platform/netstore/PreferencesError.h"

#include "platform/base/SystemError.h"

namespace qen {

std::string preferencesStatusText(int code) {
    switch (static_cast<PreferencesStatus>(code)) {
    case PreferencesStatus::ok:
        return "Success";
    case PreferencesStatus::failed:
        return "Failed";
    case PreferencesStatus::invalidArgument:
        return "Invalid argument";
    case PreferencesStatus::accessError:
        return "Permission denied";
    case PreferencesStatus::noKey:
        return "No such key";
    case PreferencesStatus::keyExists:
        return "Key already exists";
    case PreferencesStatus::locked:
        return "Lock already held";
    case PreferencesStatus::needLock:
        return "Lock not held";
    case PreferencesStatus::undoPending:
        return "The changes may be partly saved; they will be undone later";
    case PreferencesStatus::prefsBusy:
        return "The network configuration is locked by another process";
    case PreferencesStatus::stale:
        return "The network configuration changed on disk since it was read";
    }
    if (code > 0 && code < 1000) return errorText(code);
    return "Unknown error " + std::to_string(code);
}

PreferencesError PreferencesError::status(PreferencesStatus status) {
    return PreferencesError(static_cast<int>(status), preferencesStatusText(static_cast<int>(status)));
}

PreferencesError PreferencesError::status(PreferencesStatus status, const std::string& text) {
    return PreferencesError(static_cast<int>(status), text);
}

PreferencesError PreferencesError::failed(const std::string& text) {
    return status(PreferencesStatus::failed, text);
}

PreferencesError PreferencesError::posix(int number) {
    return PreferencesError(number, errorText(number));
}

} // namespace qen
