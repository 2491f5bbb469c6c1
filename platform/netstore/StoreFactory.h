#pragma once
// The one place that turns `--store` into a backend (NetworkStore.h). The helper,
// qen-netprefs, qenctl's `config show` and the tests all open their store here.

#include "platform/fs/SystemPaths.h"
#include "platform/netstore/KernelInterfaces.h"
#include "platform/netstore/NetworkStore.h"
#include "platform/netstore/SystemApplier.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qen {

enum class StoreKind { file, networkManager };

// "file" or "networkmanager", as `--store` spells them; nothing for anything else.
std::optional<StoreKind> storeKindNamed(std::string_view name);

struct StoreOptions {
    // Whether commits are put into force (`--apply kernel`) or only stored (`--apply none`).
    bool apply = true;
    // The kernel's interfaces (display names); default: netlink.
    std::shared_ptr<const KernelInterfaces> kernel;
    // The store file's applier when `apply` is set; default: the kernel's, reporting
    // through `report`.
    std::shared_ptr<SystemApplier> applier;
    KernelSystemApplier::Report report;
    // NetworkManager's bus; empty: the system bus.
    std::string busAddress;
    // NetworkManager: a commit's checkpoint is rolled back by NetworkManager itself
    // `rollbackTimeout` after the longest its current step may take (the apply's is
    // `activationDeadline`), should the helper be gone.
    std::chrono::seconds rollbackTimeout{30};
    std::chrono::seconds activationDeadline{20};
    // How long one call into NetworkManager may take; nothing: the client's default.
    std::optional<std::chrono::milliseconds> callDeadline;
};

// The store of the system under `paths`. Connects to nothing yet: a backend's
// service is reached on first use.
std::shared_ptr<NetworkStore> openStore(StoreKind kind, const SystemPaths& paths, StoreOptions options = {});

} // namespace qen
