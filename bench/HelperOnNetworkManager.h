#pragma once
// The real QENHelper on a private NetworkManager, as the benchmarks against nmcli use it:
// started from the built binary with `--store networkmanager` in NetworkManager's network
// namespace, and reached only through its socket by a signed copy of the built qenctl,
// so a benchmark measures whatever store and guard code is built. Every command of
// either side (qenctl, qen-netprefs, nmcli) is a child process with the same environment
// (the private bus, PATH, LANG=C), so a timed step costs the same process starts on
// both sides. Needs root.

#include "platform/fs/SystemPaths.h"
#include "platform/process/Process.h"
#include "protocol/Json.h"
#include "protocol/Protocol.h"
#include "testsupport/PrivateNetworkManager.h"
#include "testsupport/RealHelper.h"
#include "testsupport/ScratchTools.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qen::bench {

using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration duration);
// The middle value (of an even count, the upper of the two middle ones); 0 when empty.
double median(std::vector<double> values);

// `program arguments…` to its end in `environment`; throws std::runtime_error with the
// command line and both outputs unless it exits 0. Returns its standard output.
std::string mustRun(const std::string& program, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment);

// A throwaway signing anchor with the team's leaf, and copies of qenctl and qen-netprefs
// signed with it, in a directory of their own. The helper trusts the anchor once it is
// given the directory (HelperOnNetworkManager).
class SignedClient {
  public:
    SignedClient();
    const std::filesystem::path& keys() const { return keys_; }
    const std::filesystem::path& qenctl() const { return qenctl_; }
    const std::filesystem::path& netprefs() const { return netprefs_; }

  private:
    testing::ScratchDirectory directory_;
    std::filesystem::path keys_, qenctl_, netprefs_;
};

class HelperOnNetworkManager {
  public:
    struct Settings {
        std::string apply = "kernel"; // `--apply kernel|none`
        // The DHCP guard on (its first run registers the profiles there are, as on a new
        // installation) or off (nothing registered, nothing checked after a change).
        bool guard = false;
    };

    // Starts the helper on a fresh root that trusts `client`'s anchor and waits until it
    // answers `hello` through qenctl (and, with the guard on, until it has registered the
    // existing profiles). Throws std::runtime_error with the helper's log otherwise.
    HelperOnNetworkManager(const testing::PrivateNetworkManager& networkManager, const SignedClient& client,
                           Settings settings);
    ~HelperOnNetworkManager();
    HelperOnNetworkManager(const HelperOnNetworkManager&) = delete;
    HelperOnNetworkManager& operator=(const HelperOnNetworkManager&) = delete;

    // `qenctl --root ROOT ARGS…` (the client's environment); throws unless it exits 0, and
    // returns its standard output.
    std::string qenctl(const std::vector<std::string>& arguments) const;
    // `qenctl send FRAME` of one request; its reply. Throws unless the reply is ok.
    Json send(const HelperRequest& request) const;
    // `qen-netprefs --root ROOT --store networkmanager ARGS…`; its standard output.
    std::string netprefs(const std::vector<std::string>& arguments) const;

    // The helper's peak resident memory so far (VmHWM, KiB).
    long peakMemoryKiB() const;
    std::string log() const;
    const SystemPaths& paths() const { return paths_; }

  private:
    const testing::PrivateNetworkManager& networkManager_;
    const SignedClient& client_;
    testing::ScratchDirectory directory_;
    SystemPaths paths_;
    std::filesystem::path log_;
    std::optional<test::RealHelper> helper_;
};

} // namespace qen::bench
