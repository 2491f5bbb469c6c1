#pragma once
// The DHCP guard: the helper's standing policy that a service the system creates
// by itself for a newly connected adapter must not start DHCP, except on virtual
// interfaces that need it (see InterfaceRegistry.h).
//
// The guard's bookkeeping is the daemon's: the persisted HelperState (known
// services, the switch, the services already repaired) and the generation
// counter of the debounce. Every member runs on the daemon's work queue, the same
// serial queue that handles requests, so the guard's decisions and writes never
// overlap a request. Only its reads of the store run on a thread of the guard's
// own: a store that does not answer (NetworkManager frozen) holds that thread up
// to the store's deadline, never the requests. What a read found is decided on
// the work queue afterwards, against the state as it is then.
//
// While the guard is switched off it does nothing: no read after a change, no
// check. The services created meanwhile are registered (known, left alone) by the
// first check once it is switched on again.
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
#include <optional>
#include <set>
#include <string>
#include <vector>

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
    // Waits on the work queue, so no task of the guard runs any more when it returns,
    // and for a read under way (at most the store's deadline).
    // Must not be called with a task of the guard on the stack.
    ~DHCPGuard();
    DHCPGuard(const DHCPGuard&) = delete;
    DHCPGuard& operator=(const DHCPGuard&) = delete;

    // Once, on the work queue. Opens the notifications, then repairs and checks
    // once (both finish later, see runCheck). When they cannot be opened, records "Cannot monitor network
    // changes" and does nothing else: no repair, no check, no retry. Returns the source, which the caller
    // keeps for as long as the guard is to watch; null on failure.
    std::unique_ptr<NetworkChangeSource> start(const SourceOpener& open);

    // The notification callback: bumps the generation and runs the check once no
    // notification has come for debounceDelay. On the work queue.
    void scheduleCheck();

    // On the work queue. Starts a check unless the guard is switched off (after the
    // first registration): the store is read on the guard's thread, then, back on
    // the work queue, the services are compared with the known ones, IPv4 is turned
    // off on new Ethernet and VLAN services with DHCP that are not virtual, and the
    // services are remembered as they are now. The first check after installation,
    // and the first after the guard was switched on again, only register them. A
    // configuration that cannot be read changes nothing and forgets nothing.
    // A check asked for while a read is under way runs once that one is done.
    // Returns whether a check will run.
    bool runCheck();

    // On the work queue. Restores DHCP, once per service, on virtual services that an
    // earlier guard turned off, as the journal's "blocked" events tell; the store is
    // read on the guard's thread as for a check.
    void repairVirtualServices();

    // The dispatcher has just set the switch (on the work queue). Switched on again,
    // the guard registers what is there now, so that nothing created while it was
    // off is taken for new.
    void switched(bool on);

    // How many checks and repairs have finished (read and decided, or found the store
    // unreadable), for observers and tests; any thread.
    std::uint64_t checksRun() const { return checksRun_.load(); }
    std::uint64_t repairsRun() const { return repairsRun_.load(); }
    // Returns once every read asked for so far has been decided, and the checks those
    // decisions asked for too. Not on the work queue.
    void waitForReads();

  private:
    using Snapshot = std::shared_ptr<const std::optional<ConfigurationSnapshot>>;
    // Reads the configuration on the guard's thread and hands it (nothing when it cannot
    // be read, with the reason) to `then` on the work queue, while the guard lives.
    void readThen(std::function<void(const Snapshot&, const std::string& error)> then);
    // Whether the switch is off and the first registration is done: nothing to check.
    bool switchedOff() const;
    void decide(const std::optional<ConfigurationSnapshot>& snapshot, const std::string& error,
                const std::set<std::string>& knownBefore);
    void repair(const std::vector<std::string>& blocked, const ConfigurationSnapshot& snapshot);
    // A read has ended: runs the check asked for meanwhile.
    void readDone();
    void handleNewService(const ServiceInfo& service, const ConfigurationSnapshot& snapshot,
                          const std::vector<SystemInterfaceRecord>& records);
    std::vector<std::string> blockedServiceIDsFromJournal() const;
    void record(const HelperEvent& event);
    void save();
    // Wraps a task so that it does nothing once the guard is gone.
    std::function<void()> whileAlive(std::function<void()> task);

    Context context_;
    std::atomic<std::uint64_t> checksRun_{0};
    std::atomic<std::uint64_t> repairsRun_{0};
    // On the work queue: a read is under way, and a check was asked for meanwhile.
    bool reading_ = false;
    bool checkAgain_ = false;
    // On the work queue: the known services are stale (the guard was off), so the next
    // check registers instead of acting.
    bool registerOnNextCheck_ = false;
    // Expires (on the work queue) when the guard is destroyed; tasks check it there.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    // The guard's reads of the store. Last, so that it is gone (its read finished) before
    // anything the read uses.
    SerialQueue reads_{"guard.read"};
};

} // namespace qen
