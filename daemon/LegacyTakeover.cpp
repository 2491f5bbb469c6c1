#include "daemon/LegacyTakeover.h"

#include "BuildSettings.h"
#include "platform/base/SystemError.h"
#include "platform/fs/DirectoryMove.h"
#include "platform/fs/Files.h"
#include "platform/process/Process.h"
#include "protocol/Bilingual.h"

#include <chrono>
#include <csignal>
#include <cstdio>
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

// Left in the support directory by an adoption that failed, with the failure's text: the
// helper has written its own files there since, so only this says the legacy directory's
// data is still to come.
constexpr const char* pendingMarker = ".legacy-adoption-pending";

enum class Adoption { none, moved, failed };

// The legacy directory's content into a support directory the helper has used since an
// adoption failed: the legacy files come in (they are older and what the takeover is for),
// and the journal lines written meanwhile follow the legacy journal's.
void adoptAgain(const SystemPaths& paths) {
    const auto support = paths.supportDirectory();
    const auto since = support / ".journal-since-failed-adoption";
    if (files::exists(paths.journalFile()) && !files::exists(since))
        checkSyscall("rename", ::rename(paths.journalFile().c_str(), since.c_str()));
    mergeDirectory(paths.legacySupportDirectory(), support);
    if (auto lines = files::readFile(since)) files::appendToFile(paths.journalFile(), *lines);
    std::filesystem::remove(since);
}

Adoption adoptLegacyDirectory(const SystemPaths& paths, std::string& failure) {
    const auto legacy = paths.legacySupportDirectory();
    const auto support = paths.supportDirectory();
    // Only a real directory is adopted: a link would let the new support directory point anywhere.
    if (!isDirectoryEntry(legacy)) return Adoption::none;
    const bool pending = isDirectoryEntry(support) && files::exists(support / pendingMarker);
    try {
        if (pending) {
            if (!isEmptyDirectory(legacy)) adoptAgain(paths);
            std::filesystem::remove(support / pendingMarker);
            return Adoption::moved;
        }
        // The service manager creates the support directory, empty, before the helper starts,
        // so an empty one is no sign of an earlier takeover. An empty legacy directory is: it
        // is what a takeover inside the sandbox leaves (a mount point cannot be removed there).
        if (files::exists(support) && !(isEmptyDirectory(support) && !isEmptyDirectory(legacy)))
            return Adoption::none;
        adoptDirectory(legacy, support);
        return Adoption::moved;
    } catch (const std::exception& error) {
        failure = error.what();
        try {
            files::ensureDirectory(support, 0755);
            files::writeAtomically(support / pendingMarker, failure + "\n");
        } catch (const std::exception&) {
            // Without the mark the next start still tries while the support directory is empty.
        }
        return Adoption::failed;
    }
}

} // namespace

void takeOverLegacyHelper(const SystemPaths& paths, const ToolPaths& tools, Journal& journal) {
    const std::string unit = paths.legacyUnit();
    const bool loaded = runServiceManager(tools, {"is-active", unit}) == 0;
    const bool stopped = loaded && runServiceManager(tools, {"disable", "--now", unit}) == 0;
    std::string failure;
    const Adoption adoption = adoptLegacyDirectory(paths, failure);
    const bool moved = adoption == Adoption::moved;
    if (!stopped && adoption == Adoption::none) return;

    const std::string supportDirectory = paths.supportDirectory().string();
    const std::string legacyHelper = std::string(build::legacyAppID) + ".Helper";
    const bool failed = adoption == Adoption::failed;
    journal.append(
        makeEvent(
            failed, failed ? "Převzetí z Vexlou selhalo" : "Převzato z Vexlou",
            failed ? "Taking over from Vexlo failed" : "Taken over from Vexlo",
            [&] {
                std::string oldHelper;
                if (stopped)
                    oldHelper = localized("zastaven (", "stopped (") + legacyHelper + ")";
                else if (loaded)
                    // It was running and still is: "was not running" would tell the administrator
                    // the opposite of what the service manager reported.
                    oldHelper =
                        localized("běží dál, zastavení selhalo (", "still running, stopping failed (") +
                        legacyHelper + ")";
                else
                    oldHelper = localized("neběžel", "was not running");
                return Details{
                    {localized("Stav helperu", "Helper state"),
                     moved ? localized("přesunut do ", "moved to ") + supportDirectory
                     : failed ? localized("přesun selhal (" + failure + "), zkusí se znovu při dalším startu",
                                          "moving failed (" + failure + "), tried again at the next start")
                              : localized("beze změny", "unchanged")},
                    {localized("Starý helper", "Old helper"), oldHelper},
                    {localized("Proč", "Why"),
                     localized("aplikace se přejmenovala na QEN", "the app was renamed to QEN")},
                };
            }),
        false); // before the daemon starts: no request is handled, so no test mark
}

} // namespace qen
