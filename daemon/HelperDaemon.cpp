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

std::shared_ptr<SystemApplier> applierFor(const HelperOptions& options, Log& log) {
    // NetworkManager creates the VLAN links itself when it activates their profiles.
    if (options.apply == ApplyMode::none || options.store == StoreKind::networkManager)
        return std::make_shared<NoSystemApplier>();
    // A VLAN that an earlier change stored but the kernel cannot realise fails no later change;
    // the log says so once.
    return std::make_shared<KernelSystemApplier>([&log](const std::string& line) { log.error(line); });
}

std::shared_ptr<NmStore> networkManagerStoreFor(const HelperOptions& options, const SystemPaths& paths,
                                                std::shared_ptr<const KernelInterfaces> kernel) {
    if (options.store != StoreKind::networkManager) return nullptr;
    NmStore::Options store;
    store.recoveryRecord = paths.supportDirectory() / "nm-transaction.json";
    store.lockFile = paths.preferencesLock();
    store.activate = options.apply == ApplyMode::kernel;
    store.kernel = std::move(kernel);
    return std::make_shared<NmStore>(std::move(store));
}

} // namespace

HelperDaemon::HelperDaemon(const HelperOptions& options, Log& log, std::filesystem::path executablePath)
    : work(std::string(build::appID) + ".Helper.work"), options(options), paths(options.root), log(log),
      journal(paths, log), tools(options.toolPaths()), codeIdentity(paths.signingAnchor()),
      executablePath(std::move(executablePath)), state(loadState(paths)),
      networkManagerStore(
          networkManagerStoreFor(options, paths, std::make_shared<NetlinkKernelInterfaces>())),
      networkPreferences(paths, std::make_shared<NetlinkKernelInterfaces>(), applierFor(options, log),
                         networkManagerStore),
      reader(networkPreferences), writer(networkPreferences),
      dhcpGuard(std::make_unique<DHCPGuard>(
          DHCPGuard::Context{work, paths, log, journal, state, guardGeneration, reader, writer})) {
    nmap = std::make_unique<NmapRunner>(paths, journal, log, codeIdentity,
                                        nmapBundleDirectory(this->executablePath), build::teamID);
}

HelperDaemon::~HelperDaemon() {
    // NetworkManager's signals must stop reaching the guard before the guard goes.
    if (networkManagerStore) {
        networkManagerStore->client().whenRunning(nullptr);
        networkManagerStore->client().watchChanges(nullptr);
    }
}

void HelperDaemon::start() {
    if (state.language) setCurrentLanguage(*state.language);
    log.notice("Helper start, protocol v" + std::to_string(helperProtocolVersion));
    startListener();
    work.async([this] {
        // A transaction that a helper before this one did not finish is undone first.
        if (networkManagerStore)
            if (auto failure = networkManagerStore->recover())
                log.error("Undoing an unfinished NetworkManager transaction failed: " + failure->text);
        startDHCPGuard();
    });
    startBinaryWatch();
    const std::string path = executablePath.empty() ? "?" : executablePath.string();
    journal.append(makeEvent(false, "Helper spuštěn", "Helper started", [&] {
        return Details{
            {localized("Cesta", "Path"), path},
            {localized("Verze protokolu", "Protocol version"), std::to_string(helperProtocolVersion)}};
    }));
}

void HelperDaemon::startDHCPGuard() {
    bool networkManagerAbsent = false;
    store = dhcpGuard->start([&](std::function<void()> notify) {
        if (!networkManagerStore)
            return std::make_unique<NetworkChangeSource>(paths.preferencesStore(), work, std::move(notify));
        // NetworkManager's profiles change without any file of ours: its signals and the
        // kernel's link events are the notifications.
        try {
            networkManagerStore->client().ensureRunning();
        } catch (const nm::NmError&) {
            networkManagerAbsent = true;
            throw;
        }
        auto source = std::make_unique<NetworkChangeSource>(std::filesystem::path(), work, notify);
        networkManagerStore->client().watchChanges([this, notify] { work.async(notify); });
        return source;
    });
    if (store || !networkManagerAbsent) return;
    log.notice("DHCP guard: waiting for NetworkManager; the guard starts watching when it runs");
    networkManagerStore->client().whenRunning([this] {
        work.async([this] {
            if (store) return;
            log.notice("DHCP guard: NetworkManager is running now; watching its changes");
            // A transaction left unfinished could not be undone while NetworkManager was away.
            if (auto failure = networkManagerStore->recover())
                log.error("Undoing an unfinished NetworkManager transaction failed: " + failure->text);
            startDHCPGuard();
        });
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
        handlers.admit = [this](int fd) { return admitPeer(fd); };
        handlers.handleFrame = [this](FrameServer::ConnectionID id, std::string_view frame) {
            return handleFrame(id, frame);
        };
        handlers.oversizeReply = [] {
            return carrierErrorReply("The message is larger than 8 MiB; the connection is closed.");
        };
        handlers.closed = [this](FrameServer::ConnectionID id) { sessions_.erase(id); };
        listener_ = std::make_unique<FrameServer>(std::move(socket), std::move(handlers), log);
    } catch (const std::exception& error) {
        const std::string text = error.what();
        journal.append(makeEvent(true, [&] {
            return localized("XPC listener se nespustil: ", "XPC listener failed to start: ") + text;
        }));
    }
}

FrameServer::Admission HelperDaemon::admitPeer(int socketFd) {
    // The caller logs the refusal (rate-limited per user); the reason names the peer.
    auto refuse = [](const std::string& reason) { return FrameServer::Admission{false, -1, reason}; };
    try {
        PeerProcess peer = identifyPeer(socketFd);
        const std::string who =
            "pid " + std::to_string(peer.pid) + ", " + escapedForLog(peer.executablePath.string());
        if (auto variable = injectedLoaderVariable(peer))
            return refuse(who + ": started with " + *variable + " set");
        CodeRequirement requirement{std::string(build::appID), build::teamID};
        // The signature beside the executable as the peer sees it: a client in a mount
        // namespace of its own (a private /tmp) has its files there, not in the helper's.
        VerifyResult result = peerIdentities.verify(
            peer.executable.get(), signaturePathFor(peer.executablePath), requirement,
            [&](const std::filesystem::path& path) { return openPeerFile(peer, path); });
        if (!result) return refuse(who + ": " + escapedForLog(result.reason));
        return FrameServer::Admission{true, peer.pid, {}};
    } catch (const std::exception& error) {
        return refuse(escapedForLog(error.what()));
    }
}

std::string HelperDaemon::handleFrame(FrameServer::ConnectionID connection, std::string_view frame) {
    HelperRequest request;
    try {
        request = decodeRequest(frame);
    } catch (const std::exception& error) {
        log.error(std::string("Request refused by the carrier: ") + error.what());
        return carrierErrorReply(error.what());
    }
    return encodeReply(handleMessage(request, sessions_[connection]));
}

HelperReply HelperDaemon::handleMessage(const HelperRequest& request, SessionFlags& flags) {
    return work.sync([&] {
        if (std::holds_alternative<request::MarkTestSession>(request)) flags.isTest = true;
        requestIsTest = flags.isTest;
        HelperReply reply = handleRequest(request, *this);
        requestIsTest = false;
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
