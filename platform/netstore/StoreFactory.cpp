#include "platform/netstore/StoreFactory.h"

#include "platform/netstore/file/FileStore.h"
#include "platform/netstore/nm/NmStore.h"

namespace qen {

std::optional<StoreKind> storeKindNamed(std::string_view name) {
    if (name == "file") return StoreKind::file;
    if (name == "networkmanager") return StoreKind::networkManager;
    return std::nullopt;
}

std::shared_ptr<NetworkStore> openStore(StoreKind kind, const SystemPaths& paths, StoreOptions options) {
    if (!options.kernel) options.kernel = std::make_shared<NetlinkKernelInterfaces>();
    if (kind == StoreKind::networkManager) {
        NmStore::Options store;
        store.busAddress = std::move(options.busAddress);
        store.recoveryRecord = paths.supportDirectory() / "nm-transaction.json";
        store.lockFile = paths.preferencesLock();
        // NetworkManager creates the VLAN links itself when it activates their profiles.
        store.activate = options.apply;
        store.kernel = std::move(options.kernel);
        store.rollbackTimeout = options.rollbackTimeout;
        store.activationDeadline = options.activationDeadline;
        if (options.callDeadline) store.callDeadline = *options.callDeadline;
        return std::make_shared<NmStore>(std::move(store));
    }
    FileStore::Options store;
    store.storeFile = paths.preferencesStore();
    store.wifiDirectory = paths.wifiProfilesDirectory();
    if (options.apply)
        store.applier = options.applier ? std::move(options.applier)
                                        : std::make_shared<KernelSystemApplier>(std::move(options.report));
    return std::make_shared<FileStore>(std::move(store));
}

} // namespace qen
