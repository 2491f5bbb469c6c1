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

} // namespace

HelperDaemon::HelperDaemon(const HelperOptions& options, Log& log, std::filesystem::path executablePath)
    : work(std::string(build::appID) + ".Helper.work"), options(options), paths(options.root), log(log),
      journal(paths, log), tools(options.toolPaths()), codeIdentity(paths.signingAnchor()),
      executablePath(std::move(executablePath)), state(loadState(paths)),
      networkStore(storeFor(options, paths, log)),
      networkPreferences(paths, std::make_shared<NetlinkKernelInterfaces>(), networkStore),
      reader(networkPreferences), writer(networkPreferences),
      dhcpGuard(std::make_unique<DHCPGuard>(
          DHCPGuard::Context{work, paths, log, journal, state, guardGeneration, reader, writer})),
      recovery_(std::make_unique<SerialQueue>(std::string(build::appID) + ".Helper.recovery")),
      admission_(peerIdentities, CodeRequirement{std::string(build::appID), build::teamID}) {
    nmap = std::make_unique<NmapRunner>(paths, journal, log, codeIdentity,
                                        nmapBundleDirectory(this->executablePath), build::teamID);
}

HelperDaemon::~HelperDaemon() {
    // The store's notifications must stop reaching the guard before the guard goes.
    networkStore->stopCallbacks();
    // Before anything its tasks use goes; a retry not yet due is dropped.
    recovery_.reset();
}

void HelperDaemon::start() {
    if (state.language) setCurrentLanguage(*state.language);
    log.notice("Helper start, protocol v" + std::to_string(helperProtocolVersion));
    startListener();
    // An unfinished transaction is undone before the guard first reads the store.
    recovery_->async([this] {
        if (!recoverStore()) retryRecovery();
        work.async([this] { startDHCPGuard(); });
    });
    // Each time the store's service is back, what a transaction could not undo while it was
    // away is undone, and a guard that waited for the service starts watching.
    networkStore->whenAvailable([this] {
        recovery_->async([this] {
            if (!recoverStore()) retryRecovery();
            work.async([this] {
                if (!guardWaitsForStore_) return;
                log.notice("DHCP guard: " + networkStore->name() + " is running now; watching its changes");
                startDHCPGuard();
            });
        });
    });
    startBinaryWatch();
    const std::string path = executablePath.empty() ? "?" : executablePath.string();
    journal.append(makeEvent(false, "Helper spuštěn", "Helper started", [&] {
        return Details{
            {localized("Cesta", "Path"), path},
            {localized("Verze protokolu", "Protocol version"), std::to_string(helperProtocolVersion)}};
    }));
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
    const std::string name = networkStore->name();
    // This queue runs beside the requests': the test mark of the request handled now is not its.
    constexpr bool notATest = false;
    try {
        const StoreRecovery recovery = networkStore->recover();
        if (!recovery.undone) return true;
        log.notice("An unfinished " + name + " transaction was undone");
        journal.append(makeEvent(
                           false, "Nedokončená změna síťové konfigurace byla vrácena",
                           "An unfinished change of the network configuration was undone",
                           [&] {
                               Details details{{localized("Úložiště", "Store"), name}};
                               for (const auto& profile : recovery.leftAlone)
                                   details.push_back(
                                       {localized("Ponecháno", "Left as it is"),
                                        profile + localized(" (mezitím ho změnil jiný program)",
                                                            " (another program changed it meanwhile)")});
                               return details;
                           },
                           notATest),
                       notATest);
        return true;
    } catch (const PreferencesError& error) {
        const std::string text = error.what();
        log.error("Undoing an unfinished " + name + " transaction failed: " + text);
        if (!quietFailure)
            journal.append(makeEvent(
                               true,
                               [&] {
                                   return localized(
                                              "Nedokončenou změnu síťové konfigurace se nepodařilo vrátit: ",
                                              "An unfinished change of the network configuration could not "
                                              "be undone: ") +
                                          text;
                               },
                               nullptr, notATest),
                           notATest);
        return false;
    }
}

void HelperDaemon::startDHCPGuard() {
    guardWaitsForStore_ = false;
    store = dhcpGuard->start([&](std::function<void()> notify) {
        try {
            return networkStore->watchChanges(work, std::move(notify));
        } catch (const StoreUnavailable&) {
            guardWaitsForStore_ = true;
            log.notice("DHCP guard: waiting for " + networkStore->name() +
                       "; the guard starts watching when it runs");
            throw;
        }
    });
}

UniqueFd HelperDaemon::listeningSocket() {
    // Under socket activation the unit has set the owner, group and mode already.
    if (UniqueFd socket = socketFromServiceManager()) return socket;
    const std::string path = options.socket.value_or(paths.defaultSocket().string());
    std::optional<gid_t> group;
    try {
        group = groupNamed(options.socketGroup);
    } catch (const std::exception& error) {
        log.error("Cannot look up the socket group " + escapedForLog(options.socketGroup) + ": " +
                  error.what());
    }
    if (!group)
        log.error("The socket group " + escapedForLog(options.socketGroup) + " does not exist; the socket " +
                  path + " stays root's and only root can connect");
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
        listener_ = std::make_unique<FrameServer>(std::move(socket), std::move(handlers), log);
    } catch (const std::exception& error) {
        const std::string text = error.what();
        journal.append(makeEvent(true, [&] {
            return localized("XPC listener se nespustil: ", "XPC listener failed to start: ") + text;
        }));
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
    return work.sync([&] {
        if (std::holds_alternative<request::MarkTestSession>(request)) flags.isTest = true;
        requestIsTest = flags.isTest;
        requestUser = flags.user;
        HelperReply reply = handleRequest(request, *this);
        requestIsTest = false;
        requestUser = 0;
        return reply;
    });
}

void HelperDaemon::startBinaryWatch() {
    if (executablePath.empty()) return;
    auto restart = [this] {
        journal.append(makeEvent(false, "Helper byl aktualizován – restartuji do nové verze",
                                 "Helper was updated – restarting into the new version"));
        // Every journal and state write is complete when it returns; nothing else needs
        // to run on the way out, and the service manager starts the new executable.
        ::_exit(0);
    };
    try {
        binaryWatch_ = std::make_unique<FileWatch>(executablePath, work, restart);
    } catch (const std::exception& error) {
        log.error(std::string("No watch on the helper's executable: ") + error.what());
        return;
    }
    // The watch holds the file it found: one replaced between this process's start and now
    // (an update right after a start) would never be reported, and the old code would run on.
    // So the file now at the path is compared with the one running; only another file that is
    // there restarts (a path with nothing at it has nothing to restart into).
    try {
        UniqueFd onDisk(checkSyscall("open", ::open(executablePath.c_str(), O_PATH | O_CLOEXEC)));
        if (!isRunningExecutable(onDisk.get())) work.async(restart);
    } catch (const SystemError&) {
    }
}

std::string carrierErrorReply(std::string_view description) {
    Json reply = Json::object();
    reply["error"] = std::string(description);
    return reply.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace qen
