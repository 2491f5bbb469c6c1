#pragma once
// The built QENHelper as a real child process for end-to-end tests and benchmarks: a
// temporary root that trusts a throwaway anchor, signed copies of clients, and the
// helper started with the flags a test chooses, stopped (SIGTERM, then reaped) when
// it goes away. Nothing here depends on GoogleTest, so benchmarks use it too.

#include "platform/fs/SystemPaths.h"
#include "platform/process/Process.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qen::test {

namespace fs = std::filesystem;

inline const fs::path builtHelper = QEN_BINARY_DIR "/bin/QENHelper";
inline const fs::path builtQenctl = QEN_BINARY_DIR "/bin/qenctl";
inline const fs::path builtNetprefs = QEN_BINARY_DIR "/bin/qen-netprefs";

// Makes `paths.root` trust the anchor of the key set `keys` (a directory made by
// scripts/dev-signing.sh): the configuration directory with the anchor in it.
void trustAnchor(const SystemPaths& paths, const fs::path& keys);

// Copies `binary` to `copy` and signs the copy with the leaf `leaf` of `keys` as `identifier`.
fs::path signedCopy(const fs::path& binary, const fs::path& copy, const fs::path& keys,
                    const std::string& leaf, const std::string& identifier);

struct HelperLaunch {
    fs::path binary = builtHelper;
    std::vector<std::string> arguments{};   // after the program's path
    std::vector<std::string> environment{}; // added to the child environment
    std::string netns{};                    // when set, run inside this network namespace
    fs::path log{};                         // standard output and error, appended; none: /dev/null
};

class RealHelper {
  public:
    explicit RealHelper(const HelperLaunch& launch);
    ~RealHelper() { stop(); }
    RealHelper(const RealHelper&) = delete;
    RealHelper& operator=(const RealHelper&) = delete;

    // True once `socket` exists; false when `limit` passed or the helper ended first.
    bool waitForSocket(const fs::path& socket, std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Sends SIGTERM unless the helper has ended, and reaps it. Returns its exit status
    // (see Process::wait), or nothing when it was already reaped.
    std::optional<int> stop();
    // Waits for the helper to end by itself and returns its exit status.
    int wait();
    // Sends `signal` through the helper's pidfd; false once it has been reaped.
    bool signal(int signal);
    // The helper's process ID (of `ip` when started through a namespace); -1 once reaped.
    pid_t pid() const { return process_ ? process_->pid() : -1; }
    // A number from /proc/<pid>/status such as "VmRSS"; -1 when absent.
    long status(const std::string& key) const;

  private:
    std::optional<Process> process_;
};

} // namespace qen::test
