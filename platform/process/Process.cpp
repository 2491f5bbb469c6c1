#include "platform/process/Process.h"

#include "platform/base/SystemError.h"
#include "platform/base/UniqueFd.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace qen {

std::vector<std::string> childEnvironment() {
    return {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C.UTF-8"};
}

namespace {

// posix_spawn's two descriptions, released on every path.
class SpawnSetup {
  public:
    SpawnSetup() {
        if (int error = ::posix_spawn_file_actions_init(&actions_)) throw SystemError("posix_spawn", error);
        if (int error = ::posix_spawnattr_init(&attributes_)) {
            ::posix_spawn_file_actions_destroy(&actions_);
            throw SystemError("posix_spawn", error);
        }
    }
    ~SpawnSetup() {
        ::posix_spawnattr_destroy(&attributes_);
        ::posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

void check(int error) {
    if (error != 0) throw SystemError("posix_spawn", error);
}

void connect(posix_spawn_file_actions_t& actions, int source, int target) {
    if (source >= 0)
        check(::posix_spawn_file_actions_adddup2(&actions, source, target));
    else
        check(::posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0));
}

int statusFrom(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return -1;
}

// Debian 12's <sys/pidfd.h> declares these without C linkage, so C++ cannot link against them.
int pidfdOpen(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U));
}
int pidfdSendSignal(int pidfd, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0U));
}

// Milliseconds left until `deadline` for poll: at least 0, at most what an int holds.
int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    if (left <= 0) return 0;
    return left > 0x7fffffff ? 0x7fffffff : static_cast<int>(left) + 1; // rounded up: never wake early
}

std::pair<UniqueFd, UniqueFd> makePipe() {
    int ends[2];
    checkSyscall("pipe2", ::pipe2(ends, O_CLOEXEC));
    return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

} // namespace

Process Process::spawn(const std::string& path, const std::vector<std::string>& arguments,
                       const Options& options) {
    SpawnSetup setup;
    check(::posix_spawn_file_actions_addopen(&setup.actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0));
    connect(setup.actions_, options.standardOutput, STDOUT_FILENO);
    connect(setup.actions_, options.standardError, STDERR_FILENO);
    // Descriptors opened elsewhere without O_CLOEXEC (by libraries, or in a race with
    // another thread's open) must not leak into a tool.
    check(::posix_spawn_file_actions_addclosefrom_np(&setup.actions_, STDERR_FILENO + 1));

    sigset_t signals;
    sigemptyset(&signals);
    check(::posix_spawnattr_setsigmask(&setup.attributes_, &signals));
    sigfillset(&signals);
    check(::posix_spawnattr_setsigdefault(&setup.attributes_, &signals));
    check(::posix_spawnattr_setflags(&setup.attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));

    std::vector<std::string> argumentStrings;
    argumentStrings.reserve(arguments.size() + 1);
    argumentStrings.push_back(path);
    argumentStrings.insert(argumentStrings.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environmentStrings = options.environment;
    auto argv = nullTerminatedPointers(argumentStrings);
    auto envp = nullTerminatedPointers(environmentStrings);

    pid_t pid = -1;
    // glibc reports a failed exec (missing file, no permission) here, not as an exit status.
    check(::posix_spawn(&pid, path.c_str(), &setup.actions_, &setup.attributes_, argv.data(), envp.data()));
    // Nobody else reaps this pid (the helper never waits for "any child"), so it cannot
    // have been reused yet.
    UniqueFd pidfd(pidfdOpen(pid));
    if (!pidfd) {
        const int error = errno;
        Process(pid, UniqueFd()).killAndReap();
        throw SystemError("pidfd_open", error);
    }
    return Process(pid, std::move(pidfd));
}

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pidfd_(std::move(other.pidfd_)) {}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        killAndReap();
        pid_ = std::exchange(other.pid_, -1);
        pidfd_ = std::move(other.pidfd_);
    }
    return *this;
}

Process::~Process() {
    killAndReap();
}

void Process::killAndReap() noexcept {
    if (pid_ <= 0) return;
    sendSignal(SIGKILL);
    int waitStatus = 0;
    while (::waitpid(pid_, &waitStatus, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

int Process::wait() {
    if (pid_ <= 0) throw std::logic_error("Process::wait on a child that was already reaped");
    int waitStatus = 0;
    for (;;) {
        if (::waitpid(pid_, &waitStatus, 0) >= 0) break;
        if (errno == EINTR) continue;
        int error = errno;
        pid_ = -1; // nothing left to reap
        throw SystemError("waitpid", error);
    }
    pid_ = -1;
    return statusFrom(waitStatus);
}

std::optional<int> Process::waitUntil(std::chrono::steady_clock::time_point deadline) {
    if (pid_ <= 0) throw std::logic_error("Process::waitUntil on a child that was already reaped");
    // The pidfd turns readable when the child ends; it is not reaped by that.
    for (;;) {
        pollfd ended{pidfd_.get(), POLLIN, 0};
        const int ready = ::poll(&ended, 1, millisecondsUntil(deadline));
        if (ready > 0) return wait();
        if (ready < 0 && errno != EINTR) throw SystemError("poll", errno);
        if (ready == 0 && std::chrono::steady_clock::now() >= deadline) break;
    }
    killAndReap();
    return std::nullopt;
}

bool Process::sendSignal(int signal) {
    if (pid_ <= 0) return false;
    if (pidfd_) return pidfdSendSignal(pidfd_.get(), signal) == 0;
    return ::kill(pid_, signal) == 0; // only while spawn() gives up on a child it has no pidfd for
}

std::vector<char*> nullTerminatedPointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    result.reserve(strings.size() + 1);
    for (auto& string : strings)
        result.push_back(string.data());
    result.push_back(nullptr);
    return result;
}

CapturedOutput runCapturing(const std::string& path, const std::vector<std::string>& arguments,
                            std::optional<std::chrono::milliseconds> timeout,
                            std::optional<std::vector<std::string>> environment) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();
    auto [outputRead, outputWrite] = makePipe();
    auto [errorRead, errorWrite] = makePipe();
    Process::Options options;
    if (environment) options.environment = std::move(*environment);
    options.standardOutput = outputWrite.get();
    options.standardError = errorWrite.get();
    Process child = Process::spawn(path, arguments, options);
    // Only the child may hold the write ends now, or the reads below would never see their end.
    outputWrite.reset();
    errorWrite.reset();

    CapturedOutput result;
    UniqueFd* sources[2] = {&outputRead, &errorRead};
    std::string* sinks[2] = {&result.output, &result.errorOutput};
    char buffer[65536];
    while (outputRead || errorRead) {
        pollfd watched[2];
        for (int i = 0; i < 2; ++i)
            watched[i] = {sources[i]->get(), POLLIN, 0}; // a closed pipe is -1: skipped
        const int ready = ::poll(watched, 2, timeout ? millisecondsUntil(deadline) : -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw SystemError("poll", errno);
        }
        if (ready == 0 && Clock::now() >= deadline) {
            // Whatever still holds the pipes does not get to hold the caller too.
            result.timedOut = true;
            result.status = child.waitUntil(deadline).value_or(128 + SIGKILL);
            return result;
        }
        for (int i = 0; i < 2; ++i) {
            if (watched[i].fd < 0 || watched[i].revents == 0) continue;
            ssize_t count = ::read(watched[i].fd, buffer, sizeof buffer);
            if (count > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(count));
            } else if (count == 0) {
                sources[i]->reset();
            } else if (errno != EINTR && errno != EAGAIN) {
                throw SystemError("read", errno);
            }
        }
    }
    if (auto status = child.waitUntil(deadline)) {
        result.status = *status;
    } else {
        result.timedOut = true; // closed its output, yet went on running
        result.status = 128 + SIGKILL;
    }
    return result;
}

} // namespace qen
