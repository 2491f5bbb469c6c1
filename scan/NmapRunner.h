#pragma once
// The nmap jobs: the one object that starts the application's own nmap as root,
// stops it, and reports each job's end through its ".done" file and one journal event.
//
// Starts, stops and stopAll come from the daemon's work queue. A job's end is handled
// on the watching thread of its process (see ChildProcess), which writes ".done",
// takes the job out of the table and journals the end event; `lock_` guards the table
// between the two. At most two jobs run at once.

#include "journal/Journal.h"
#include "platform/base/Log.h"
#include "platform/codesign/CodeIdentity.h"
#include "platform/fs/SystemPaths.h"
#include "platform/process/ChildProcess.h"
#include "protocol/AdvancedScanOptions.h"
#include "protocol/Event.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qen {

class NmapRunner {
  public:
    static constexpr std::size_t maxRunningJobs = 2;

    // Job files go to the "nmap" directory of `paths`' support directory; nmap is taken
    // from `bundleDirectory` (see nmapBundleDirectory) and must be signed by `teamID`.
    // The journal, log and identity must outlive the runner.
    NmapRunner(const SystemPaths& paths, Journal& journal, Log& log, const CodeIdentity& identity,
               std::filesystem::path bundleDirectory, std::string teamID);

    // Kills every job still running (SIGKILL) and waits until each end has been handled,
    // so no end handler outlives the runner. The daemon's runner lives as long as the
    // process; this is for runners that do not.
    ~NmapRunner();

    NmapRunner(const NmapRunner&) = delete;
    NmapRunner& operator=(const NmapRunner&) = delete;

    // startNmap. Checks the preset (exact raw text), the target and, for `custom`, the
    // ports, then launches. Returns the start event's details: preset, ports ("—" when
    // absent), then launch's own three. Throws HelperError (or SystemError, see launch).
    Details startPreset(const std::string& id, const std::string& preset, const std::string& target,
                        const std::optional<std::string>& ports, bool testMark);

    // startAdvancedScan. Builds the arguments from validated options (their first
    // validation message is thrown as a HelperError) and launches with their targets.
    Details startAdvanced(const std::string& id, const AdvancedScanOptions& options, bool testMark);

    // The common start: checks the ID (a UUID, else "Invalid ID"), every target, that
    // the bundled nmap exists and is signed by the team, and the two-job limit; then
    // creates the job files, prunes day-old ones and starts nmap with
    //   arguments, "--datadir" <data directory>, "-oX" <id>.xml, targets…
    // its output and errors going to <id>.txt. Returns `details` followed by the
    // target, command and output rows. Throws HelperError for the checks and SystemError
    // when the jobs directory, the output file or the process cannot be made.
    // `testMark` is the mark of the session that starts the job: the job's end event, journaled
    // later on another thread, carries it and no other.
    Details launch(const std::string& id, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& targets, Details details, bool testMark);

    // stopJob: interrupts (SIGINT) the job's nmap if it is running; nothing otherwise.
    // The job stays counted until its end has been handled. Never throws.
    void stop(const std::string& id);

    // wipeData's first step: interrupts every running job. Never throws.
    void stopAll();

    // How many jobs are running now. Thread-safe.
    std::size_t runningCount() const;

    const std::filesystem::path& jobsDirectory() const { return jobsDirectory_; }

  private:
    struct Job {
        std::shared_ptr<ChildProcess> process;
        std::uint64_t serial = 0; // tells a job from a later one started with the same ID
    };

    void finish(const std::string& id, std::uint64_t serial, int status, bool testMark);
    std::vector<std::shared_ptr<ChildProcess>> runningProcesses() const;

    const std::filesystem::path jobsDirectory_;
    const std::filesystem::path bundleDirectory_;
    const std::string teamID_;
    Journal& journal_;
    Log& log_;
    const CodeIdentity& identity_;

    mutable std::mutex lock_;
    std::map<std::string, Job> running_;
    // Every process whose end may not have been handled yet, for the destructor.
    std::vector<std::shared_ptr<ChildProcess>> unfinished_;
    std::uint64_t nextSerial_ = 1;
};

} // namespace qen
