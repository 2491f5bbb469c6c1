#include "daemon/LegacyTakeover.h"

#include "BuildSettings.h"
#include "platform/fs/DirectoryMove.h"
#include "platform/fs/Files.h"
#include "platform/process/Process.h"
#include "protocol/Bilingual.h"

#include <chrono>
#include <csignal>
#include <exception>

namespace qen {

namespace {

// The service manager's exit status; its output goes to the null device. A tool that
// cannot be started counts as -1, one that outlives the tools' deadline is killed and
// counts as 128 + SIGKILL: the helper must start even when the service manager hangs.
int runServiceManager(const ToolPaths& tools, const std::vector<std::string>& arguments) {
    try {
        auto status = Process::spawn(tools.systemctl(), arguments)
                          .waitUntil(std::chrono::steady_clock::now() + tools.deadline());
        return status.value_or(128 + SIGKILL);
    } catch (const std::exception&) {
        return -1;
    }
}

bool adoptLegacyDirectory(const SystemPaths& paths) {
    const auto legacy = paths.legacySupportDirectory();
    const auto support = paths.supportDirectory();
    // Only a real directory is adopted: a link would let the new support directory point anywhere.
    if (!isDirectoryEntry(legacy)) return false;
    // The service manager creates the support directory, empty, before the helper starts, so
    // an empty one is no sign of an earlier takeover. An empty legacy directory is: it is what
    // a takeover inside the sandbox leaves (a mount point cannot be removed there).
    if (files::exists(support) && !(isEmptyDirectory(support) && !isEmptyDirectory(legacy))) return false;
    try {
        adoptDirectory(legacy, support);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

void takeOverLegacyHelper(const SystemPaths& paths, const ToolPaths& tools, Journal& journal) {
    const std::string unit = paths.legacyUnit();
    const bool loaded = runServiceManager(tools, {"is-active", unit}) == 0;
    const bool stopped = loaded && runServiceManager(tools, {"disable", "--now", unit}) == 0;
    const bool moved = adoptLegacyDirectory(paths);
    if (!stopped && !moved) return;

    const std::string supportDirectory = paths.supportDirectory().string();
    const std::string legacyHelper = std::string(build::legacyAppID) + ".Helper";
    journal.append(makeEvent(false, "Převzato z Vexlou", "Taken over from Vexlo", [&] {
        std::string oldHelper;
        if (stopped)
            oldHelper = localized("zastaven (", "stopped (") + legacyHelper + ")";
        else if (loaded)
            // It was running and still is: "was not running" would tell the administrator
            // the opposite of what the service manager reported.
            oldHelper = localized("běží dál, zastavení selhalo (", "still running, stopping failed (") +
                        legacyHelper + ")";
        else
            oldHelper = localized("neběžel", "was not running");
        return Details{
            {localized("Stav helperu", "Helper state"),
             moved ? localized("přesunut do ", "moved to ") + supportDirectory
                   : localized("beze změny", "unchanged")},
            {localized("Starý helper", "Old helper"), oldHelper},
            {localized("Proč", "Why"),
             localized("aplikace se přejmenovala na QEN", "the app was renamed to QEN")},
        };
    }));
}

} // namespace qen
