#pragma once
// The one daemon object: its queues, the listener, the persisted state, the journal, the
// configuration store with its reader and writer, the nmap runner, the DHCP guard and the
// watch on its own executable. It owns them all and lends each request only the parts a case
// works with (RequestContext). Built once by the process entry, started once on the main thread.

#include "daemon/HelperOptions.h"
#include "daemon/PeerAdmission.h"
#include "daemon/RequestContext.h"
#include "dhcpguard/DHCPGuard.h"
#include "journal/Journal.h"
#include "journal/StateStore.h"
#include "netconfig/ConfigurationReader.h"
#include "netconfig/SystemConfigWriter.h"
#include "platform/base/Log.h"
#include "platform/codesign/CodeIdentity.h"
#include "platform/codesign/VerifiedIdentityCache.h"
#include "platform/fs/SystemPaths.h"
#include "platform/net/NetworkChangeSource.h"
#include "platform/netstore/NetworkPreferencesFactory.h"
#include "platform/process/ToolPaths.h"
#include "platform/transport/FileWatch.h"
#include "platform/transport/FrameServer.h"
#include "platform/transport/SerialQueue.h"
#include "protocol/Protocol.h"
#include "scan/NmapRunner.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace qen {

class HelperDaemon {
  public:
    // Builds every part (queues, state, journal, store, nmap runner, DHCP guard); no other
    // input or output.
    HelperDaemon(const HelperOptions& options, Log& log, std::filesystem::path executablePath);
    ~HelperDaemon();

    // The start sequence; called once, on the main thread.
    void start();

    // Runs one request on the work queue, one at a time, and returns its reply. A request
    // that marks the session as a test sets `flags.isTest`; the request's events carry it.
    HelperReply handleMessage(const HelperRequest& request, SessionFlags& flags);

    // Any thread: a transaction could not be undone (its store did not answer); it is tried
    // again after a while, and again with growing pauses until it is undone. The store's
    // return after an absence tries it at once as well.
    void retryRecovery();

    // The network configuration as the requests use it, for tests that drive the store
    // beside them. Only while no request is handled: the writer belongs to the work queue.
    struct Configuration {
        NetworkStore& store;
        NetworkPreferencesFactory& preferences;
        const ConfigurationReader& reader;
        SystemConfigWriter& writer;
    };
    Configuration configuration();

  private:
    // The parts lent to one request of `session` (on `work_`).
    RequestContext requestContext(const SessionFlags& session);
    // On `work_`. When the store's service is not running, the guard cannot monitor now
    // and starts when the service appears (start() watches for it).
    void startDHCPGuard();
    // On `recovery_`: undoes a transaction left unfinished (by a helper before this one, or by
    // a store that went away mid-change) and journals what it did. False when the undo failed
    // (journaled unless `quietFailure`, logged always).
    bool recoverStore(bool quietFailure = false);
    void startListener();
    void startBinaryWatch();
    UniqueFd listeningSocket();
    std::string handleFrame(const FrameServer::Sender& sender, std::string_view frame);

    SerialQueue work_;
    const HelperOptions options_;
    const SystemPaths paths_;
    Log& log_;
    Journal journal_;
    const ToolPaths tools_;
    const CodeIdentity codeIdentity_;
    // The peer checks' outcomes, so a client's executable is hashed once per change.
    VerifiedIdentityCache peerIdentities_{codeIdentity_};
    const std::filesystem::path executablePath_;

    // Touched only on `work_` once started.
    HelperState state_;
    std::int64_t guardGeneration_ = 0;

    // The nmap jobs, for the life of the process; each job's end is handled on a
    // thread of its own, so the runner guards its table itself.
    std::unique_ptr<NmapRunner> nmap_;

    // The network configuration store (the backend `--store` names, for the life of the
    // process), its reader, and the one writer (only on `work_`).
    std::shared_ptr<NetworkStore> networkStore_;
    NetworkPreferencesFactory networkPreferences_;
    ConfigurationReader reader_;
    SystemConfigWriter writer_;

    // The DHCP guard and, once started, its change notifications (absent when they could not
    // be had); only on `work_`. The guard goes after the notifications.
    std::unique_ptr<DHCPGuard> dhcpGuard_;
    std::unique_ptr<NetworkChangeSource> guardChanges_;

    // Whether the guard could not start because the store's service was not running, and
    // starts when it appears; only on `work_`.
    bool guardWaitsForStore_ = false;
    // The pause before the next try of a failed undo, while one is due; only on `recovery_`.
    std::optional<std::chrono::seconds> recoveryRetry_;
    // Undoing unfinished transactions waits on the store's service (up to a call's deadline
    // when it hangs); on a queue of its own, no request waits behind it but a store request,
    // which waits for the store's lock. Stopped first when the daemon goes.
    std::unique_ptr<SerialQueue> recovery_;
    PeerAdmission admission_;
    std::unique_ptr<FrameServer> listener_;
    std::unique_ptr<FileWatch> binaryWatch_;
    // Sessions live on the transport's thread only.
    std::unordered_map<FrameServer::ConnectionID, SessionFlags> sessions_;
};

// The carrier's reply to a frame that is not a request: {"error": description}.
std::string carrierErrorReply(std::string_view description);

} // namespace qen
