#pragma once
// Child processes. A child is always started with posix_spawn from an argument
// vector, never through a shell, so arguments reach the tool exactly as given.
//
// Every child gets:
// - standard input from /dev/null;
// - no descriptor of the helper other than the standard ones it is given (the rest
//   are closed in the child, whether or not they were opened with O_CLOEXEC);
// - the default action for every signal and an empty signal mask, whatever the
//   helper blocks or ignores itself;
// - the environment of childEnvironment() unless the caller passes another one.
// The working directory is the helper's.
//
// Reaping is by the child's own pid: code in the helper must never wait for "any
// child" (waitpid(-1)) or set SIGCHLD to SIG_IGN, or children would vanish from
// under their owners.

#include "platform/base/UniqueFd.h"

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qen {

// A fixed environment instead of the helper's own, so that a tool's behaviour and
// output (language, number formats) do not depend on how the daemon was started:
// PATH=/usr/sbin:/usr/bin:/sbin:/bin and LC_ALL=C.UTF-8 (English texts, UTF-8 bytes
// passed through; a system without that locale falls back to C).
std::vector<std::string> childEnvironment();

// What a run collected: the exit status and both output streams as raw bytes.
struct CapturedOutput {
    int status = 0;
    std::string output;
    std::string errorOutput;
    // The run reached its deadline: the child was killed (its status is then 128 + SIGKILL
    // unless it had ended already) and the output is what arrived until then.
    bool timedOut = false;
};

// One started child. Move-only; a child that was not waited for when its Process
// goes away is killed (SIGKILL) and reaped, so none is left behind. Signals go through
// the child's pidfd, so they can never reach a process that later got the same pid.
class Process {
  public:
    struct Options {
        std::vector<std::string> environment = childEnvironment();
        // Descriptors to connect to the child's standard output and error; -1 means /dev/null.
        int standardOutput = -1;
        int standardError = -1;
    };

    // Starts `path` with `arguments` (the program name is not among them; the child's
    // argv[0] is `path`). Throws SystemError("posix_spawn", code) when the child cannot
    // be started, including a missing or non-executable file.
    static Process spawn(const std::string& path, const std::vector<std::string>& arguments,
                         const Options& options);
    static Process spawn(const std::string& path, const std::vector<std::string>& arguments) {
        return spawn(path, arguments, Options{});
    }

    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0; }

    // Blocks until the child has ended and reaps it. Returns its exit status, or 128 plus
    // the signal number when a signal ended it. Throws SystemError("waitpid", code) when the
    // child cannot be waited for, and std::logic_error when it was already waited for.
    int wait();

    // The same, but gives up at `deadline`: the child is then killed (SIGKILL), reaped, and
    // nothing is returned. Throws as wait() does.
    std::optional<int> waitUntil(std::chrono::steady_clock::time_point deadline);

    // Sends `signal` to the child; false when it was already reaped or the signal failed.
    bool sendSignal(int signal);

  private:
    Process(pid_t pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
    void killAndReap() noexcept;

    pid_t pid_ = -1;
    UniqueFd pidfd_;
};

// Runs `path` with `arguments` to its end and collects both output streams. Both pipes
// are drained together (poll), so a tool that fills one of them while the other is
// still open cannot stall. Blocks the calling thread until the child has exited and
// both pipes are closed, or until `timeout` has passed (no limit when absent): then the
// child is killed and reaped, and the result says it timed out. A pipe kept open by
// something the tool left behind counts as not finished. Throws SystemError when the
// child cannot be started ("posix_spawn") or a pipe, poll or wait fails.
// The strings' buffers followed by a null pointer, as execve and posix_spawn take an argument
// vector or an environment; valid while `strings` is neither changed nor destroyed.
std::vector<char*> nullTerminatedPointers(std::vector<std::string>& strings);

// `environment` replaces childEnvironment() when given.
CapturedOutput runCapturing(const std::string& path, const std::vector<std::string>& arguments,
                            std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                            std::optional<std::vector<std::string>> environment = std::nullopt);

} // namespace qen
