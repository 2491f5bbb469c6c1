#include "platform/process/ChildProcess.h"

#include "platform/base/SystemError.h"
#include "platform/process/Process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace qen {

namespace {

// Debian 12's <sys/pidfd.h> declares these without C linkage, so C++ cannot link against them.
int pidfdOpen(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U));
}
int pidfdSendSignal(int pidfd, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0U));
}

// Blocks every signal of the calling thread for its lifetime, so that nothing the
// helper handles can run in the child between fork and the reset of the handlers.
class AllSignalsBlocked {
  public:
    AllSignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &saved_);
    }
    ~AllSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    AllSignalsBlocked(const AllSignalsBlocked&) = delete;
    AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

  private:
    sigset_t saved_;
};

// The child's side between fork and exec: async-signal-safe calls only, no allocation.
[[noreturn]] void becomeChild(int executableFd, char* const* argv, char* const* envp, const int sources[3],
                              int errorPipe) {
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        ::sigaction(signal, &defaultAction, nullptr); // SIGKILL, SIGSTOP and glibc's own refuse: fine

    // Moved above 2 first, so that a source that already is 0, 1 or 2 is not overwritten
    // before it has been copied to its place.
    int moved[3];
    for (int i = 0; i < 3; ++i)
        moved[i] = ::fcntl(sources[i], F_DUPFD_CLOEXEC, 3);
    int error = 0;
    for (int i = 0; i < 3 && error == 0; ++i)
        if (moved[i] < 0 || ::dup2(moved[i], i) < 0) error = errno;
    // The rest close on exec, which keeps the executable and the error pipe open until then.
    if (error == 0 && ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) error = errno;
    if (error == 0) {
        sigset_t none;
        sigemptyset(&none);
        ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
        ::execveat(executableFd, "", argv, envp, AT_EMPTY_PATH);
        error = errno;
    }
    ssize_t ignored = ::write(errorPipe, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
}

} // namespace

ChildProcess::ChildProcess(Token, pid_t pid, UniqueFd pidfd, Completion completion)
    : pid_(pid), pidfd_(std::move(pidfd)), completion_(std::move(completion)) {}

std::shared_ptr<ChildProcess> ChildProcess::launch(int executableFd, const std::string& programName,
                                                   const std::vector<std::string>& arguments,
                                                   const Options& options, Completion completion) {
    std::vector<std::string> argumentStrings;
    argumentStrings.reserve(arguments.size() + 1);
    argumentStrings.push_back(programName);
    argumentStrings.insert(argumentStrings.end(), arguments.begin(), arguments.end());
    auto argv = nullTerminatedPointers(argumentStrings);
    std::vector<std::string> environmentStrings;
    std::vector<char*> ownEnvironment;
    char* const* envp = environ;
    if (options.environment) {
        environmentStrings = *options.environment;
        ownEnvironment = nullTerminatedPointers(environmentStrings);
        envp = ownEnvironment.data();
    }

    UniqueFd devNull(checkSyscall("open", ::open("/dev/null", O_RDWR | O_CLOEXEC)));
    const int sources[3] = {devNull.get(),
                            options.standardOutput >= 0 ? options.standardOutput : devNull.get(),
                            options.standardError >= 0 ? options.standardError : devNull.get()};
    int ends[2];
    checkSyscall("pipe2", ::pipe2(ends, O_CLOEXEC));
    UniqueFd errorRead(ends[0]), errorWrite(ends[1]);

    pid_t pid = -1;
    {
        AllSignalsBlocked blocked;
        pid = ::fork();
        if (pid == 0) becomeChild(executableFd, argv.data(), envp, sources, errorWrite.get());
    }
    if (pid < 0) throw SystemError("fork", errno);
    errorWrite.reset();

    auto reapNow = [pid] {
        int ignored = 0;
        while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
    };
    int childError = 0;
    ssize_t count;
    do {
        count = ::read(errorRead.get(), &childError, sizeof childError);
    } while (count < 0 && errno == EINTR);
    if (count == static_cast<ssize_t>(sizeof childError)) {
        reapNow();
        throw SystemError("execveat", childError);
    }

    // Nobody else reaps this pid (the helper never waits for "any child"), so it cannot
    // have been reused yet.
    UniqueFd pidfd(pidfdOpen(pid));
    if (!pidfd) {
        int error = errno;
        ::kill(pid, SIGKILL);
        reapNow();
        throw SystemError("pidfd_open", error);
    }
    auto child = std::make_shared<ChildProcess>(Token{}, pid, std::move(pidfd), std::move(completion));
    try {
        std::thread([child] { child->watch(); }).detach();
    } catch (const std::system_error& error) {
        child->sendSignal(SIGKILL);
        reapNow();
        throw SystemError("pthread_create", error.code().value());
    }
    return child;
}

void ChildProcess::watch() {
    siginfo_t info{};
    int status = -1;
    for (;;) {
        if (::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED) == 0) {
            status = info.si_status; // the exit code, or the signal number when a signal ended it
            break;
        }
        if (errno == EINTR) continue;
        // Not expected with a pidfd of our own child; reaped by pid so that no zombie stays.
        int waitStatus = 0;
        if (::waitpid(pid_, &waitStatus, 0) == pid_)
            status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : WTERMSIG(waitStatus);
        else if (errno == EINTR)
            continue;
        break;
    }
    {
        std::lock_guard lock(mutex_);
        status_ = status;
    }
    try {
        if (completion_) completion_(status);
    } catch (...) {
        // A thread of its own has nobody to report to.
    }
    completion_ = nullptr; // what it captured goes now, not when the last handle does
    std::lock_guard lock(mutex_);
    finished_ = true;
    finishedChanged_.notify_all();
}

bool ChildProcess::sendSignal(int signal) const {
    return pidfdSendSignal(pidfd_.get(), signal) == 0;
}

bool ChildProcess::finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

void ChildProcess::waitUntilFinished() const {
    std::unique_lock lock(mutex_);
    finishedChanged_.wait(lock, [this] { return finished_; });
}

std::optional<int> ChildProcess::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

} // namespace qen
