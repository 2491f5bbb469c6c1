#pragma once
// The helper's small persistent state, "helper-state.json" in the support directory.
// It is loaded once when the daemon is built and saved whole after every change; the
// copy in memory is the truth while the process runs.

#include "platform/fs/SystemPaths.h"
#include "protocol/Event.h"
#include "protocol/JsonFwd.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qen {

struct HelperState {
    bool initialized = false;              // the services present at installation are registered
    std::set<std::string> knownServiceIDs; // services that do not count as new to the DHCP guard
    bool dhcpGuardEnabled = true;
    std::optional<AppLanguage> language;                            // the last language the application chose
    std::optional<std::vector<std::string>> repairedDHCPServiceIDs; // never repaired again
    bool operator==(const HelperState&) const = default;
};

// One object with "initialized", "knownServiceIDs", "dhcpGuardEnabled" and, when present,
// "language" and "repairedDHCPServiceIDs". Decoding requires the first three, ignores keys
// it does not know and throws DecodingError on anything else that does not fit.
void to_json(Json& json, const HelperState& state);
void from_json(const Json& json, HelperState& state);

// The saved state, or the defaults as a whole when the file is missing, unreadable or does
// not decode in every part: a half-understood state is never used. Never fails, logs nothing.
HelperState loadState(const SystemPaths& paths);

// Replaces the file atomically (mode 0644), creating the support directory when it is missing.
// Never fails towards the caller: on failure the old file stays.
void saveState(const SystemPaths& paths, const HelperState& state);

} // namespace qen
