#pragma once
// Traceroute jobs over raw ICMP. A job is started by the request, runs on a
// detached thread of its own and reports only through two files in the jobs
// directory: <id>.txt (the trace, line by line) and <id>.done (the result code).
//
// Thread safety: every method may be called from any thread. The cancellation
// marks are guarded by one lock, held only to insert or look up an ID.

#include "diag/TraceCancellation.h"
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

class TracerouteRunner {
  public:
    // The process-wide runner, created on the first call with the jobs directory
    // below `paths`; later calls return the same runner whatever they pass. Never
    // destroyed before the process ends.
    static TracerouteRunner& shared(const SystemPaths& paths);

    // A runner of its own writing into `jobsDirectory` (tests use a temporary root).
    explicit TracerouteRunner(std::filesystem::path jobsDirectory);

    // Checks the request, resolves the target to one IPv4 address, creates the jobs
    // directory (0755) and an empty <id>.txt (0644), then starts the trace thread and
    // returns at once. Throws HelperError "Invalid ID" (English only), the
    // invalid-target text (also for maxHops outside 1–64) or the cannot-resolve text;
    // SystemError when the jobs directory cannot be created. Nothing is started then.
    void startTrace(const std::string& id, const std::string& target, int64_t maxHops, bool resolve);

    // Marks `id` as cancelled: a running trace stops before its next hop, and any later
    // trace with this ID stops right after its header. Always succeeds.
    void cancel(const std::string& id);

    std::filesystem::path jobsDirectory() const { return jobsDirectory_; }

  private:
    std::filesystem::path jobsDirectory_;
    // Shared with the trace threads, which may outlive a runner made for a test.
    std::shared_ptr<TraceCancellation> cancellation_;
};

} // namespace qen
