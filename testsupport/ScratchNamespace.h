#pragma once
// Test helper: a network namespace of the test's own, built with `ip`, and a way to
// run code inside it on a thread of its own (setns moves only the calling thread).

#include "platform/base/UniqueFd.h"
#include "platform/process/Process.h"

#include <atomic>
#include <exception>
#include <fcntl.h>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qen::testing {

class ScratchNamespace {
  public:
    // `purpose` becomes part of the name, with the pid, so parallel runs never meet.
    explicit ScratchNamespace(const std::string& purpose) {
        static std::atomic<int> counter{0};
        name_ = "qen-" + purpose + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        command({"netns", "add", name_});
    }
    ~ScratchNamespace() {
        try {
            runCapturing("/usr/sbin/ip", {"netns", "delete", name_});
        } catch (...) {
        }
    }
    ScratchNamespace(const ScratchNamespace&) = delete;
    ScratchNamespace& operator=(const ScratchNamespace&) = delete;

    const std::string& name() const { return name_; }

    // `ip -n <name> <arguments>`; throws with ip's message when it fails.
    std::string ip(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), {"-n", name_});
        return command(arguments);
    }

    // Runs `body` on a new thread inside the namespace and waits; rethrows what it throws.
    template <typename Body> void run(Body&& body) const {
        std::exception_ptr failure;
        std::thread thread([&] {
            try {
                UniqueFd fd(::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC));
                if (!fd || ::setns(fd.get(), CLONE_NEWNET) != 0) throw std::runtime_error("setns " + name_);
                body();
            } catch (...) {
                failure = std::current_exception();
            }
        });
        thread.join();
        if (failure) std::rethrow_exception(failure);
    }

    // Runs `make()` with the calling thread inside the namespace and returns what it
    // returns; the thread goes back to its own namespace afterwards. Sockets opened by
    // `make` stay in the namespace.
    template <typename Make> auto inside(Make make) const {
        UniqueFd home(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
        UniqueFd target(::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC));
        if (!home || !target || ::setns(target.get(), CLONE_NEWNET) != 0)
            throw std::runtime_error("setns " + name_);
        struct Return {
            int fd;
            ~Return() { ::setns(fd, CLONE_NEWNET); }
        } back{home.get()};
        return make();
    }

    static std::string command(const std::vector<std::string>& arguments) {
        auto result = runCapturing("/usr/sbin/ip", arguments);
        if (result.status != 0) throw std::runtime_error("ip failed: " + result.errorOutput);
        return result.output;
    }

  private:
    std::string name_;
};

} // namespace qen::testing
