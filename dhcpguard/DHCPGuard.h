#pragma once
// The DHCP guard: the helper's standing policy that a service the system creates
// by itself for a newly connected adapter must not start DHCP, except on virtual
// interfaces that need it (see InterfaceRegistry.h).
//
// The guard's bookkeeping is the daemon's: the persisted HelperState (known
// services, the switch, the services already repaired) and the generation
// counter of the debounce. Every member runs on the daemon's work queue, the same
// serial queue that handles requests, so the guard never overlaps a request.
//
// Every decision is journaled as a bilingual event.

#include "dhcpguard/InterfaceRegistry.h"
#include "journal/Journal.h"
#include "journal/StateStore.h"
#include "netconfig/ConfigurationReader.h"
#include "netconfig/SystemConfigWriter.h"
#include "platform/base/Log.h"
#include "platform/fs/SystemPaths.h"
#include "platform/net/NetworkChangeSource.h"
#include "platform/transport/SerialQueue.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace qen {

class DHCPGuard {
  public:
    // What the guard works with; everything belongs to the daemon and outlives the guard.
    struct Context {
        SerialQueue& work;
        const SystemPaths& paths;
        Log& log;
        Journal& journal;
        HelperState& state;
        std::int64_t& generation;
        const ConfigurationReader& reader;
        SystemConfigWriter& writer;
    };

    // Opens the change notifications; the argument is the callback to hand them to.
    // Throws when they cannot be had.
    using SourceOpener = std::function<std::unique_ptr<NetworkChangeSource>(std::function<void()>)>;

    // Quiet time after the last notification before the check runs.
    static constexpr std::chrono::milliseconds debounceDelay{300};

    explicit DHCPGuard(Context context);
    // Waits on the work queue, so no task of the guard runs any more when it returns.
    // Must not be called with a task of the guard on the stack.
    ~DHCPGuard();
    DHCPGuard(const DHCPGuard&) = delete;
    DHCPGuard& operator=(const DHCPGuard&) = delete;

    // Once, on the work queue. Opens the notifications, then repairs and checks
    // once. When they cannot be opened, records "Cannot monitor network changes"
    // and does nothing else: no repair, no check, no retry. Returns the source,
    // which the caller keeps for as long as the guard is to watch; null on failure.
    std::unique_ptr<NetworkChangeSource> start(const SourceOpener& open);

    // The notification callback: bumps the generation and runs the check once no
    // notification has come for debounceDelay. On the work queue.
    void scheduleCheck();

    // Compares the services with the known ones, turns IPv4 off on new Ethernet and
    // VLAN services with DHCP that are not virtual, and remembers the services as
    // they are now. The first check after installation only registers them. A
    // configuration that cannot be read changes nothing and forgets nothing.
    void runCheck();

    // Restores DHCP, once per service, on virtual services that an earlier guard
    // turned off, as the journal's "blocked" events tell.
    void repairVirtualServices();

    // How many times runCheck has run, for observers and tests; any thread.
    std::uint64_t checksRun() const { return checksRun_.load(); }

  private:
    void handleNewService(const ServiceInfo& service, const ConfigurationSnapshot& snapshot,
                          const std::vector<SystemInterfaceRecord>& records);
    std::vector<std::string> blockedServiceIDsFromJournal() const;
    void record(const HelperEvent& event);
    void save();
    // Wraps a task so that it does nothing once the guard is gone.
    std::function<void()> whileAlive(std::function<void()> task);

    Context context_;
    std::atomic<std::uint64_t> checksRun_{0};
    // Expires (on the work queue) when the guard is destroyed; tasks check it there.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace qen
