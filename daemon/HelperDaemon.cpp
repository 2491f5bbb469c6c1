#include "daemon/HelperDaemon.h"

#include "BuildSettings.h"
#include "daemon/Dispatcher.h"
#include "platform/netstore/KernelInterfaces.h"
#include "platform/netstore/SystemApplier.h"
#include "protocol/Bilingual.h"
#include "scan/NmapRunnerProgram.h"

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
          DHCPGuard::Context{work, paths, log, journal, state, guardGeneration, reader, writer})),
      admission_(peerIdentities, CodeRequirement{std::string(build::appID), build::teamID}) {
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
    try {
        binaryWatch_ = std::make_unique<FileWatch>(executablePath, work, [this] {
            journal.append(makeEvent(false, "Helper byl aktualizován – restartuji do nové verze",
                                     "Helper was updated – restarting into the new version"));
            // Every journal and state write is complete when it returns; nothing else needs
            // to run on the way out, and the service manager starts the new executable.
            ::_exit(0);
        });
    } catch (const std::exception& error) {
        log.error(std::string("No watch on the helper's executable: ") + error.what());
    }
}

std::string carrierErrorReply(std::string_view description) {
    Json reply = Json::object();
    reply["error"] = std::string(description);
    return reply.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace qen
