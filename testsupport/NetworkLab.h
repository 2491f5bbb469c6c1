#pragma once
// Network namespaces for tests that need the real kernel: created with `ip netns`,
// joined by veth pairs, deleted when the test is done. The calling thread enters a
// namespace with setns for a scope; threads it starts meanwhile are born inside it,
// and nothing ever leaves the namespaces the test created.

#include "platform/base/UniqueFd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <sched.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qen::testing {

inline constexpr const char* ipTool = "/usr/sbin/ip";

// Runs `path` with `arguments` (without argv[0]) and returns its exit status.
inline int runTool(const std::string& path, const std::vector<std::string>& arguments) {
    std::vector<std::string> all{path};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : all)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs `path` with `arguments` and returns its standard output; throws when it fails.
inline std::string toolOutput(const std::string& path, const std::vector<std::string>& arguments) {
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    UniqueFd readEnd(pipeEnds[0]);
    UniqueFd writeEnd(pipeEnds[1]);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
    std::vector<std::string> all{path};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : all)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    writeEnd.reset();
    if (spawned != 0) throw std::runtime_error("cannot start " + path);
    std::string output;
    char buffer[4096];
    for (ssize_t n; (n = ::read(readEnd.get(), buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        output.append(buffer, static_cast<size_t>(n));
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("failed: " + path);
    return output;
}

// `ip ARGS…`; throws when it fails, so a broken set-up stops the test early.
inline void ip(const std::vector<std::string>& arguments) {
    if (runTool(ipTool, arguments) != 0) {
        std::string line = "ip";
        for (const auto& argument : arguments)
            line += " " + argument;
        throw std::runtime_error("failed: " + line);
    }
}

// A name no other test process uses: the folder, the pid and a random part.
inline std::string uniqueName(const std::string& prefix) {
    std::random_device source;
    return prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(source() % 100000);
}

// One namespace, with its loopback up; deleted (with its interfaces) on destruction.
class NetworkNamespace {
  public:
    explicit NetworkNamespace(const std::string& prefix) : name_(uniqueName(prefix)) {
        ip({"netns", "add", name_});
        run({"link", "set", "lo", "up"});
    }
    NetworkNamespace(const NetworkNamespace&) = delete;
    NetworkNamespace& operator=(const NetworkNamespace&) = delete;
    ~NetworkNamespace() { runTool(ipTool, {"netns", "del", name_}); }

    const std::string& name() const { return name_; }

    // `ip -n NAME ARGS…`
    void run(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), {"-n", name_});
        ip(arguments);
    }

    // `sysctl -w KEY=VALUE` inside the namespace.
    void sysctl(const std::string& setting) const {
        if (runTool(ipTool, {"netns", "exec", name_, "/usr/sbin/sysctl", "-q", "-w", setting}) != 0)
            throw std::runtime_error("failed: sysctl " + setting);
    }

  private:
    std::string name_;
};

// A veth pair with one end in each namespace.
inline void connect(const NetworkNamespace& first, const std::string& firstName,
                    const NetworkNamespace& second, const std::string& secondName) {
    first.run({"link", "add", "name", firstName, "type", "veth", "peer", "name", secondName, "netns",
               second.name()});
    first.run({"link", "set", firstName, "up"});
    second.run({"link", "set", secondName, "up"});
}

// Puts the calling thread into a namespace for the life of the object and brings
// it back to the namespace it came from afterwards.
class EnteredNamespace {
  public:
    explicit EnteredNamespace(const NetworkNamespace& target)
        : previous_(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
        UniqueFd fd(::open(("/run/netns/" + target.name()).c_str(), O_RDONLY | O_CLOEXEC));
        if (!previous_ || !fd || ::setns(fd.get(), CLONE_NEWNET) != 0)
            throw std::runtime_error("cannot enter namespace " + target.name());
    }
    EnteredNamespace(const EnteredNamespace&) = delete;
    EnteredNamespace& operator=(const EnteredNamespace&) = delete;
    ~EnteredNamespace() {
        if (::setns(previous_.get(), CLONE_NEWNET) != 0) std::abort(); // never run on in a test namespace
    }

  private:
    UniqueFd previous_;
};

} // namespace qen::testing
