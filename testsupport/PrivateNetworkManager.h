#pragma once
// Test helper: a NetworkManager of the test's own, so the store can be tested
// against the real daemon without touching the machine's network.
//
// Layout (each name carries the pid and a counter, so parallel runs never meet):
//  - network namespace `qen-nm-<pid>-<n>` with the adapters en0 and en1 (veth),
//    namespace `qen-nmp-<pid>-<n>` with their peers p-en0 and p-en1 (up, so the
//    adapters get a carrier once NetworkManager brings them up);
//  - a holder process in the adapters' namespace with a mount namespace of its own:
//    /sys read-only (with a writable /sys and no udev NetworkManager waits for udev
//    and manages nothing), a tmpfs on /run, and bind mounts from the temp dir onto
//    /run/NetworkManager, /run/dbus and /var/lib/NetworkManager;
//  - a private system bus (dbus-daemon) whose socket lives in the temp dir, so it
//    can be reached from any namespace: busAddress();
//  - NetworkManager in the holder's namespaces with keyfiles in keyfileDirectory().
// Every child is ours and is signalled through its pidfd, so a stop can never hit a
// process that reused a pid. The destructor stops everything and removes the
// namespaces and the temp dir.

#include "platform/process/ChildProcess.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qen::testing {

class PrivateNetworkManager {
  public:
    struct Options {
        // Leave NetworkManager free to create "Wired connection N" for new adapters.
        bool autoDefault = false;
        std::vector<std::string> adapters{"en0", "en1"};
        // The bus's limit of calls in progress per client (dbus-daemon's max_replies_per_connection);
        // absent: dbus-daemon's default, 128, as on the system bus. nmcli (libnm) asks for every
        // profile at once, so with many more profiles than that it misses some on the default bus.
        std::optional<int> busPendingCallLimit{};
    };

    // Starts everything and waits until NetworkManager manages every adapter. Throws
    // std::runtime_error with what failed (and NetworkManager's log) otherwise.
    PrivateNetworkManager();
    explicit PrivateNetworkManager(Options options);
    ~PrivateNetworkManager();
    PrivateNetworkManager(const PrivateNetworkManager&) = delete;
    PrivateNetworkManager& operator=(const PrivateNetworkManager&) = delete;

    // "unix:path=…" of the private system bus.
    std::string busAddress() const;
    // The environment for a client of this NetworkManager (DBUS_SYSTEM_BUS_ADDRESS set).
    std::vector<std::string> clientEnvironment() const;
    const std::string& namespaceName() const { return namespace_; }
    const std::string& peerNamespaceName() const { return peerNamespace_; }
    const std::filesystem::path& directory() const { return directory_; }
    std::filesystem::path keyfileDirectory() const { return directory_ / "keyfiles"; }

    // Stops NetworkManager alone (the bus stays), and starts it again.
    void stopNetworkManager();
    // Kills NetworkManager (SIGKILL, also when frozen): it finishes nothing it was doing.
    void killNetworkManager();
    void startNetworkManager();
    // Freezes NetworkManager (SIGSTOP) and lets it go on (SIGCONT): while frozen, nothing a
    // client asks is done, so a client's progress can be held at one point.
    void pauseNetworkManager();
    void resumeNetworkManager();
    // The same for the private bus (its dbus-daemon): while frozen, a client's connect and
    // every call it makes wait for an answer that does not come.
    void pauseBus();
    void resumeBus();

    // Plugs in a new adapter `name` (veth) whose peer p-<name> is up in the peers'
    // namespace. With `dhcpSubnet` (the third octet n), dnsmasq serves 10.0.n.0/24 on
    // the peer before the adapter appears, and answers at once (no ping of the address
    // first), so a lease comes within milliseconds.
    void plugAdapter(const std::string& name, std::optional<int> dhcpSubnet = std::nullopt);
    // The leases the DHCP server of adapter `name` has given ("" when none).
    std::string dhcpLeases(const std::string& name) const;

    // `nmcli ARGS…` against this NetworkManager; throws when it fails.
    std::string nmcli(const std::vector<std::string>& arguments) const;
    // `ip -n <namespace> ARGS…`; throws when it fails.
    std::string ip(const std::vector<std::string>& arguments) const;
    // "DEVICE:STATE" lines of `nmcli -t -f DEVICE,STATE device`.
    std::string deviceStates() const;
    // NetworkManager's log so far.
    std::string log() const;

  private:
    void start();
    void stop() noexcept;
    void startHolder();
    void startBus();
    void waitUntilManaged();
    std::shared_ptr<ChildProcess> launch(const std::string& program,
                                         const std::vector<std::string>& arguments,
                                         const std::filesystem::path& logFile) const;

    Options options_;
    std::string namespace_;
    std::string peerNamespace_;
    std::filesystem::path directory_;
    std::shared_ptr<ChildProcess> holder_;
    std::shared_ptr<ChildProcess> bus_;
    std::shared_ptr<ChildProcess> networkManager_;
    std::vector<std::shared_ptr<ChildProcess>> dhcpServers_;
    bool namespacesMade_ = false;
};

} // namespace qen::testing
