#pragma once
// Network namespaces for tests that need the real kernel: created with `ip netns`,
// joined by veth pairs, deleted when the test is done. The calling thread enters a
// namespace with setns for a scope; threads it starts meanwhile are born inside it,
// and nothing ever leaves the namespaces the test created.

#include "platform/base/UniqueFd.h"
#include "platform/process/Process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <iostream>
#include <random>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qen::testing {

inline constexpr const char* ipTool = "/usr/sbin/ip";

// The test's own environment, so that a tool (or this test binary run again) sees what
// the test sees.
inline std::vector<std::string> inheritedEnvironment() {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry)
        variables.emplace_back(*entry);
    return variables;
}

// Runs `path` with `arguments` (without argv[0]) and returns its exit status (-1 when it
// cannot be started); what it printed goes to the test's standard error.
inline int runTool(const std::string& path, const std::vector<std::string>& arguments) {
    try {
        auto run = runCapturing(path, arguments, std::nullopt, inheritedEnvironment());
        std::cerr << run.output << run.errorOutput;
        return run.status;
    } catch (const std::exception&) {
        return -1;
    }
}

// Runs `path` with `arguments` and returns its standard output; throws when it fails.
inline std::string toolOutput(const std::string& path, const std::vector<std::string>& arguments) {
    auto run = runCapturing(path, arguments, std::nullopt, inheritedEnvironment());
    if (run.status != 0) throw std::runtime_error("failed: " + path + ": " + run.errorOutput);
    return run.output;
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
