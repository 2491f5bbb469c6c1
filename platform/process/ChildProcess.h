#pragma once
// Background children started from an executable that is already open, each
// watched by a thread of its own that reports the child's end.
//
// The child runs the open descriptor itself (execveat with AT_EMPTY_PATH), never a
// path: whatever was checked through that descriptor before the start is what runs,
// and nobody can put another file under the same name in between.
//
// Every child gets:
// - standard input from /dev/null, standard output and error on the descriptors
//   given (/dev/null for -1);
// - no other descriptor of the helper (they are all closed by the exec);
// - the default action for every signal and an empty signal mask;
// - the helper's environment unless the caller passes another one, and the
//   helper's working directory.
//
// Reaping is by the child's pidfd, and signals go through it too, so a signal can
// never reach another process that later got the same pid.

#include "platform/base/UniqueFd.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qen {

class ChildProcess {
  public:
    struct Options {
        // Descriptors for the child's standard output and error; -1 means /dev/null.
        int standardOutput = -1;
        int standardError = -1;
        // The child's environment; absent means the helper's own.
        std::optional<std::vector<std::string>> environment;
    };

    // Runs exactly once, on the child's watching thread, after the child has been
    // reaped, with its termination status: the exit code, or the number of the signal
    // that ended it. Anything it throws is dropped.
    using Completion = std::function<void(int status)>;

    // Starts the executable open on `executableFd` (a binary: an interpreter script
    // cannot run from a descriptor that closes on exec) with argv[0] = `programName`
    // followed by `arguments`, and watches it. The descriptor may be closed once this
    // returns. Throws SystemError (the failing call and the system's text, e.g.
    // "execveat" with ENOEXEC) when the child cannot be started; no child is left
    // behind then and `completion` never runs.
    static std::shared_ptr<ChildProcess> launch(int executableFd, const std::string& programName,
                                                const std::vector<std::string>& arguments,
                                                const Options& options, Completion completion);

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() = default;

    pid_t pid() const { return pid_; }

    // Sends `signal` to the child; false when it has already been reaped or the
    // signal could not be sent. Never throws; thread-safe.
    bool sendSignal(int signal) const;

    // True once the completion has returned.
    bool finished() const;
    // Blocks until the completion has returned. Must not be called from the completion.
    void waitUntilFinished() const;
    // The termination status once the child has been reaped.
    std::optional<int> status() const;

  private:
    struct Token {};

  public:
    // Only launch() makes children; the token keeps the constructor out of reach.
    ChildProcess(Token, pid_t pid, UniqueFd pidfd, Completion completion);

  private:
    void watch();

    const pid_t pid_;
    const UniqueFd pidfd_;
    Completion completion_;
    mutable std::mutex mutex_;
    mutable std::condition_variable finishedChanged_;
    std::optional<int> status_;
    bool finished_ = false;
};

} // namespace qen
