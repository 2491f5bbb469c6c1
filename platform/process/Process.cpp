#include "platform/process/Process.h"

#include "platform/base/SystemError.h"
#include "platform/base/UniqueFd.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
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

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    result.reserve(strings.size() + 1);
    for (auto& string : strings)
        result.push_back(string.data());
    result.push_back(nullptr);
    return result;
}

int statusFrom(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return -1;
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
    auto argv = pointers(argumentStrings);
    auto envp = pointers(environmentStrings);

    pid_t pid = -1;
    // glibc reports a failed exec (missing file, no permission) here, not as an exit status.
    check(::posix_spawn(&pid, path.c_str(), &setup.actions_, &setup.attributes_, argv.data(), envp.data()));
    return Process(pid);
}

Process::Process(Process&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        killAndReap();
        pid_ = std::exchange(other.pid_, -1);
    }
    return *this;
}

Process::~Process() {
    killAndReap();
}

void Process::killAndReap() noexcept {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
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

bool Process::sendSignal(int signal) {
    return pid_ > 0 && ::kill(pid_, signal) == 0;
}

CapturedOutput runCapturing(const std::string& path, const std::vector<std::string>& arguments) {
    auto [outputRead, outputWrite] = makePipe();
    auto [errorRead, errorWrite] = makePipe();
    Process::Options options;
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
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            throw SystemError("poll", errno);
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
    result.status = child.wait();
    return result;
}

} // namespace qen
