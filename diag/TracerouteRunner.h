#pragma once
// Traceroute jobs over raw ICMP. A job is started by the request, runs on a
// detached thread of its own and reports only through two files in the jobs
// directory: <id>.txt (the trace, line by line) and <id>.done (the result code).
//
// A host name is resolved by the trace thread, never by the request: the work queue,
// and every client waiting behind it, never waits for a resolver. At most
// TraceTable::runningPerUser traces of one user and TraceTable::runningInAll in all run
// at once.
//
// Thread safety: every method may be called from any thread. The table of traces is
// guarded by one lock, held only for one look-up or change.

#include "diag/TraceTable.h"
#include "platform/fs/SystemPaths.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace qen {

// Result codes written to <id>.done.
inline constexpr int traceFinished = 0;
inline constexpr int traceFailed = 1;    // output file not openable, no raw socket, or nothing sent
inline constexpr int traceStopped = 130; // stopped by cancel()

// A host name, a dotted-quad IPv4 address or an IPv6 address, after blanks (spaces
// and tabs) around it are removed; never a text that begins with "-".
bool isValidTraceTarget(std::string_view target);

// "Cannot resolve “<target>” to an IPv4 address." in the current language.
std::string cannotResolveText(const std::string& target);

class TracerouteRunner {
  public:
    // The process-wide runner, created on the first call with the jobs directory
    // below `paths`; later calls return the same runner whatever they pass. Never
    // destroyed before the process ends.
    static TracerouteRunner& shared(const SystemPaths& paths);

    // A runner of its own writing into `jobsDirectory` (tests use a temporary root).
    explicit TracerouteRunner(std::filesystem::path jobsDirectory);

    // Checks the request, creates the jobs directory (0755) and an empty <id>.txt
    // (0644), then starts the trace thread for `user` and returns at once; the thread
    // resolves a host name, and one that does not resolve ends the job with code 1 and
    // the cannot-resolve text as its only line. Throws HelperError "Invalid ID" (English
    // only), the invalid-target text (also for maxHops outside 1–64), the cannot-resolve
    // text for an IPv6 address (it never has an IPv4 one), or the too-many-jobs text when
    // the budgets are spent; SystemError when the jobs directory cannot be created.
    // Nothing is started then.
    void startTrace(const std::string& id, const std::string& target, int64_t maxHops, bool resolve,
                    uid_t user = 0);

    // Marks `id` as cancelled when a trace with it runs or ran in this run: a running
    // trace stops before its next hop, and a later trace with this ID stops right after
    // its header. Always succeeds.
    void cancel(const std::string& id);

    const TraceTable& traces() const { return *traces_; }

    std::filesystem::path jobsDirectory() const { return jobsDirectory_; }

  private:
    std::filesystem::path jobsDirectory_;
    // Shared with the trace threads, which may outlive a runner made for a test.
    std::shared_ptr<TraceTable> traces_;
};

} // namespace qen
