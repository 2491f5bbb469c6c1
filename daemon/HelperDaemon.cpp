#include "daemon/HelperDaemon.h"

#include "BuildSettings.h"
#include "daemon/Dispatcher.h"
#include "platform/base/SystemError.h"
#include "platform/base/UniqueFd.h"
#include "platform/netstore/KernelInterfaces.h"
#include "platform/netstore/SystemApplier.h"
#include "platform/process/Exec.h"
#include "platform/transport/PeerProcess.h"
#include "protocol/Bilingual.h"
#include "scan/NmapRunnerProgram.h"

#include <fcntl.h>
#include <unistd.h>

namespace qen {

namespace {

std::shared_ptr<NetworkStore> storeFor(const HelperOptions& options, const SystemPaths& paths, Log& log) {
    StoreOptions store;
    store.apply = options.apply == ApplyMode::kernel;
    // A VLAN that an earlier change stored but the kernel cannot realise fails no later change;
    // the log says so once.
    store.report = [&log](const std::string& line) { log.error(line); };
    if (options.nmTimeout) store.callDeadline = *options.nmTimeout;
    return openStore(options.store, paths, std::move(store));
}

// The daemon's own events (its start, its update, an undo of the store) come from no request:
// they never carry the test mark, whatever request the work queue handles meanwhile.
constexpr bool noTestMark = false;

} // namespace

HelperDaemon::HelperDaemon(const HelperOptions& options, Log& log, std::filesystem::path executablePath)
    : work_(std::string(build::appID) + ".Helper.work"), options_(options), paths_(options.root), log_(log),
      journal_(paths_, log), tools_(options.toolPaths()), codeIdentity_(paths_.signingAnchor()),
      executablePath_(std::move(executablePath)), state_(loadState(paths_)),
      nmap_(std::make_unique<NmapRunner>(paths_, journal_, log, codeIdentity_,
                                         nmapBundleDirectory(executablePath_), build::teamID)),
      networkStore_(storeFor(options, paths_, log)),
      networkPreferences_(paths_, std::make_shared<NetlinkKernelInterfaces>(), networkStore_),
      reader_(networkPreferences_), writer_(networkPreferences_),
      dhcpGuard_(std::make_unique<DHCPGuard>(
          DHCPGuard::Context{work_, paths_, log, journal_, state_, guardGeneration_, reader_, writer_})),
      recovery_(std::make_unique<SerialQueue>(std::string(build::appID) + ".Helper.recovery")),
      admission_(peerIdentities_, CodeRequirement{std::string(build::appID), build::teamID}) {}

HelperDaemon::~HelperDaemon() {
    // The store's notifications must stop reaching the guard before the guard goes.
    networkStore_->stopCallbacks();
    // Before anything its tasks use goes; a retry not yet due is dropped.
    recovery_.reset();
}

void HelperDaemon::start() {
    if (state_.language) setCurrentLanguage(*state_.language);
    log_.notice("Helper start, protocol v" + std::to_string(helperProtocolVersion));
    startListener();
    // An unfinished transaction is undone before the guard first reads the store.
    recovery_->async([this] {
        if (!recoverStore()) retryRecovery();
        work_.async([this] { startDHCPGuard(); });
    });
    // Each time the store's service is back, what a transaction could not undo while it was
    // away is undone, and a guard that waited for the service starts watching.
    networkStore_->whenAvailable([this] {
        recovery_->async([this] {
            if (!recoverStore()) retryRecovery();
            work_.async([this] {
                if (!guardWaitsForStore_) return;
                log_.notice("DHCP guard: " + networkStore_->name() + " is running now; watching its changes");
                startDHCPGuard();
            });
        });
    });
    startBinaryWatch();
    const std::string path = executablePath_.empty() ? "?" : executablePath_.string();
    journal_.append(makeEvent(false, "Helper spuštěn", "Helper started",
                              [&] {
                                  return Details{{localized("Cesta", "Path"), path},
                                                 {localized("Verze protokolu", "Protocol version"),
                                                  std::to_string(helperProtocolVersion)}};
                              }),
                    noTestMark);
}

void HelperDaemon::retryRecovery() {
    using namespace std::chrono_literals;
    recovery_->async([this] {
        if (recoveryRetry_) return; // one is due already
        recoveryRetry_ = 5s;
        struct Retry {
            HelperDaemon& daemon;
            void operator()() const {
                if (daemon.recoverStore(true)) {
                    daemon.recoveryRetry_.reset();
                    return;
                }
                daemon.recoveryRetry_ = std::min<std::chrono::seconds>(*daemon.recoveryRetry_ * 2, 5min);
                daemon.recovery_->asyncAfter(*daemon.recoveryRetry_, *this);
            }
        };
        recovery_->asyncAfter(*recoveryRetry_, Retry{*this});
    });
}

bool HelperDaemon::recoverStore(bool quietFailure) {
    const std::string name = networkStore_->name();
    try {
        const StoreRecovery recovery = networkStore_->recover();
        if (!recovery.undone) return true;
        log_.notice("An unfinished " + name + " transaction was undone");
        journal_.append(
            makeEvent(false, "Nedokončená změna síťové konfigurace byla vrácena",
                      "An unfinished change of the network configuration was undone",
                      [&] {
                          Details details{{localized("Úložiště", "Store"), name}};
                          for (const auto& profile : recovery.leftAlone)
                              details.push_back(
                                  {localized("Ponecháno", "Left as it is"),
                                   profile + localized(" (mezitím ho změnil jiný program)",
                                                       " (another program changed it meanwhile)")});
                          return details;
                      }),
            noTestMark);
        return true;
    } catch (const PreferencesError& error) {
        const std::string text = error.what();
        log_.error("Undoing an unfinished " + name + " transaction failed: " + text);
        if (!quietFailure)
            journal_.append(
                makeEvent(true,
                          [&] {
                              return localized("Nedokončenou změnu síťové konfigurace se nepodařilo vrátit: ",
                                               "An unfinished change of the network configuration could not "
                                               "be undone: ") +
                                     text;
                          }),
                noTestMark);
        return false;
    }
}

void HelperDaemon::startDHCPGuard() {
    guardWaitsForStore_ = false;
    guardChanges_ = dhcpGuard_->start([&](std::function<void()> notify) {
        try {
            return networkStore_->watchChanges(work_, std::move(notify));
        } catch (const StoreUnavailable&) {
            guardWaitsForStore_ = true;
            log_.notice("DHCP guard: waiting for " + networkStore_->name() +
                        "; the guard starts watching when it runs");
            throw;
        }
    });
}

UniqueFd HelperDaemon::listeningSocket() {
    // Under socket activation the unit has set the owner, group and mode already.
    if (UniqueFd socket = socketFromServiceManager()) return socket;
    const std::string path = options_.socket.value_or(paths_.defaultSocket().string());
    std::optional<gid_t> group;
    try {
        group = groupNamed(options_.socketGroup);
    } catch (const std::exception& error) {
        log_.error("Cannot look up the socket group " + escapedForLog(options_.socketGroup) + ": " +
                   error.what());
    }
    if (!group)
        log_.error("The socket group " + escapedForLog(options_.socketGroup) +
                   " does not exist; the socket " + path + " stays root's and only root can connect");
    return listenOnUnixSocket(path, group);
}

void HelperDaemon::startListener() {
    try {
        UniqueFd socket = listeningSocket();
        FrameServer::Handlers handlers;
        handlers.admit = [this](int fd) { return admission_.admit(fd); };
        handlers.recheck = &PeerAdmission::recheck;
        handlers.handleFrame = [this](const FrameServer::Sender& sender, std::string_view frame) {
            return handleFrame(sender, frame);
        };
        handlers.oversizeReply = [] {
            return carrierErrorReply("The message is larger than 8 MiB; the connection is closed.");
        };
        handlers.refusalReply = [](std::string_view reason) { return carrierErrorReply(reason); };
        handlers.closed = [this](FrameServer::ConnectionID id) { sessions_.erase(id); };
        listener_ = std::make_unique<FrameServer>(std::move(socket), std::move(handlers), log_);
    } catch (const std::exception& error) {
        const std::string text = error.what();
        journal_.append(makeEvent(true,
                                  [&] {
                                      return localized("XPC listener se nespustil: ",
                                                       "XPC listener failed to start: ") +
                                             text;
                                  }),
                        noTestMark);
    }
}

std::string HelperDaemon::handleFrame(const FrameServer::Sender& sender, std::string_view frame) {
    HelperRequest request;
    try {
        request = decodeRequest(frame);
    } catch (const std::exception& error) {
        // Any member of the group can send these as fast as the socket carries them.
        sender.log.refused(sender.uid, "Request refused by the carrier (uid " + std::to_string(sender.uid) +
                                           "): " + escapedForLog(error.what()));
        return carrierErrorReply(error.what());
    }
    SessionFlags& session = sessions_[sender.id];
    session.user = sender.uid;
    return encodeReply(handleMessage(request, session));
}

HelperReply HelperDaemon::handleMessage(const HelperRequest& request, SessionFlags& flags) {
    return work_.sync([&] {
        if (std::holds_alternative<request::MarkTestSession>(request)) flags.isTest = true;
        RequestContext context = requestContext(flags);
        return handleRequest(request, context);
    });
}

RequestContext HelperDaemon::requestContext(const SessionFlags& session) {
    return RequestContext{paths_,
                          log_,
                          journal_,
                          state_,
                          tools_,
                          *nmap_,
                          *networkStore_,
                          reader_,
                          writer_,
                          *dhcpGuard_,
                          [this] { retryRecovery(); },
                          session};
}

HelperDaemon::Configuration HelperDaemon::configuration() {
    return Configuration{*networkStore_, networkPreferences_, reader_, writer_};
}

void HelperDaemon::startBinaryWatch() {
    if (executablePath_.empty()) return;
    auto restart = [this] {
        journal_.append(makeEvent(false, "Helper byl aktualizován – restartuji do nové verze",
                                  "Helper was updated – restarting into the new version"),
                        noTestMark);
        // Every journal and state write is complete when it returns; nothing else needs
        // to run on the way out, and the service manager starts the new executable.
        ::_exit(0);
    };
    try {
        binaryWatch_ = std::make_unique<FileWatch>(executablePath_, work_, restart);
    } catch (const std::exception& error) {
        log_.error(std::string("No watch on the helper's executable: ") + error.what());
        return;
    }
    // The watch holds the file it found: one replaced between this process's start and now
    // (an update right after a start) would never be reported, and the old code would run on.
    // So the file now at the path is compared with the one running; only another file that is
    // there restarts (a path with nothing at it has nothing to restart into).
    try {
        UniqueFd onDisk(checkSyscall("open", ::open(executablePath_.c_str(), O_PATH | O_CLOEXEC)));
        if (!isRunningExecutable(onDisk.get())) work_.async(restart);
    } catch (const SystemError&) {
    }
}

std::string carrierErrorReply(std::string_view description) {
    Json reply = Json::object();
    reply["error"] = std::string(description);
    return reply.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace qen
