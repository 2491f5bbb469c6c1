#pragma once
// Test support for the network configuration store: a temporary root, a fixed
// interface list (this machine has no Wi-Fi and no 802.1Q, so the kernel cannot
// show those), an applier that records what it is asked, and a network namespace
// of the test's own built with `ip`.

#include "platform/base/UniqueFd.h"
#include "platform/fs/Files.h"
#include "platform/fs/SystemPaths.h"
#include "platform/netstore/KernelInterfaces.h"
#include "platform/netstore/NetworkPreferencesFactory.h"
#include "platform/netstore/SystemApplier.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sched.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qen::netprefs_testing {

class TempRoot {
  public:
    TempRoot() {
        std::string pattern = (std::filesystem::temp_directory_path() / "netprefs-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
        path_ = pattern;
    }
    ~TempRoot() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::filesystem::path& path() const { return path_; }
    SystemPaths paths() const { return SystemPaths(path_); }
    std::filesystem::path store() const { return paths().preferencesStore(); }
    std::filesystem::path lockFile() const { return paths().preferencesLock(); }

    void writeStore(const std::string& text) const {
        files::ensureDirectory(store().parent_path());
        files::writeAtomically(store(), text);
    }
    std::string readStore() const { return files::readFile(store()).value_or("<missing>"); }

  private:
    std::filesystem::path path_;
};

class FixedKernelInterfaces final : public KernelInterfaces {
  public:
    explicit FixedKernelInterfaces(std::vector<KernelInterface> interfaces)
        : interfaces_(std::move(interfaces)) {}
    std::vector<KernelInterface> list() const override { return interfaces_; }

  private:
    std::vector<KernelInterface> interfaces_;
};

// A kernel that cannot be asked: every list fails with `text`, as a netlink error would.
class RefusingKernelInterfaces final : public KernelInterfaces {
  public:
    explicit RefusingKernelInterfaces(std::string text) : text_(std::move(text)) {}
    std::vector<KernelInterface> list() const override { throw std::runtime_error(text_); }

  private:
    std::string text_;
};

inline KernelInterface ethernet(std::string name, std::string mac, std::string displayName = "Ethernet") {
    return {std::move(name), "Ethernet", std::move(mac), std::move(displayName)};
}

inline KernelInterface wifi(std::string name, std::string mac) {
    return {std::move(name), "IEEE80211", std::move(mac), "Wi-Fi"};
}

class RecordingApplier final : public SystemApplier {
  public:
    void apply(const ApplyPlan& plan) override {
        plans.push_back(plan);
        if (!failure.empty()) throw std::runtime_error(failure);
    }
    std::vector<ApplyPlan> plans;
    std::string failure;
};

inline NetworkPreferencesFactory makeFactory(const TempRoot& root, std::vector<KernelInterface> interfaces,
                                             std::shared_ptr<SystemApplier> applier = nullptr) {
    return NetworkPreferencesFactory(root.paths(),
                                     std::make_shared<FixedKernelInterfaces>(std::move(interfaces)),
                                     applier ? std::move(applier) : std::make_shared<NoSystemApplier>());
}

// A disk that takes no more bytes from this process, for a commit that must fail: a file
// size limit of 0 binds root too. Every write of a regular file fails with EFBIG ("File
// too large"; SIGXFSZ ignored) until the object ends. Other processes are not touched.
class NoMoreBytes {
  public:
    NoMoreBytes() {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit none{0, old_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &none);
    }
    ~NoMoreBytes() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, previous_);
    }
    NoMoreBytes(const NoMoreBytes&) = delete;
    NoMoreBytes& operator=(const NoMoreBytes&) = delete;

  private:
    rlimit old_{};
    void (*previous_)(int) = nullptr;
};

// Runs a program by absolute path, no shell; returns its exit status.
inline int runProgram(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A network namespace named netprefs-<pid>-<n>, deleted with the object. `enter`
// moves the calling thread into it until the returned guard ends.
class NetworkNamespace {
  public:
    NetworkNamespace() {
        static std::atomic<int> counter{0};
        name_ = "netprefs-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        if (runProgram({"/usr/sbin/ip", "netns", "add", name_}) != 0)
            throw std::runtime_error("ip netns add");
    }
    ~NetworkNamespace() { runProgram({"/usr/sbin/ip", "netns", "delete", name_}); }
    NetworkNamespace(const NetworkNamespace&) = delete;
    NetworkNamespace& operator=(const NetworkNamespace&) = delete;

    // `ip -n <name> …`; throws when ip fails.
    void ip(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), {"/usr/sbin/ip", "-n", name_});
        if (runProgram(arguments) != 0) throw std::runtime_error("ip command failed in " + name_);
    }

    class Inside {
      public:
        explicit Inside(const std::string& name)
            : home_(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
            UniqueFd target(::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC));
            if (!home_ || !target || ::setns(target.get(), CLONE_NEWNET) != 0)
                throw std::runtime_error("setns");
        }
        ~Inside() { ::setns(home_.get(), CLONE_NEWNET); }
        Inside(const Inside&) = delete;
        Inside& operator=(const Inside&) = delete;

      private:
        UniqueFd home_;
    };
    Inside enter() const { return Inside(name_); }
    const std::string& name() const { return name_; }

  private:
    std::string name_;
};

} // namespace qen::netprefs_testing
