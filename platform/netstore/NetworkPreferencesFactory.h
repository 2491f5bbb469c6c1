#pragma once
// Opens references to the network configuration store of one root, all sharing
// the kernel's interface list and one backend (openStore). The daemon builds one
// and hands it to the configuration reader and writer.

#include "platform/fs/SystemPaths.h"
#include "platform/netstore/NetworkPreferences.h"
#include "platform/netstore/StoreFactory.h"

#include <memory>
#include <string_view>

namespace qen {

class NetworkPreferencesFactory {
  public:
    NetworkPreferencesFactory(SystemPaths paths, std::shared_ptr<const KernelInterfaces> kernel,
                              std::shared_ptr<NetworkStore> store);
    // The store file, put into force by `applier` (null: nothing is).
    NetworkPreferencesFactory(SystemPaths paths, std::shared_ptr<const KernelInterfaces> kernel,
                              std::shared_ptr<SystemApplier> applier);

    // A new reference named `clientName` with a session of its own. Throws
    // PreferencesError when the store cannot be read (see NetworkPreferences::open).
    std::unique_ptr<NetworkPreferences> create(std::string_view clientName) const;

    const SystemPaths& paths() const { return paths_; }
    NetworkStore& store() const { return *store_; }

  private:
    SystemPaths paths_;
    std::shared_ptr<const KernelInterfaces> kernel_;
    std::shared_ptr<NetworkStore> store_;
};

} // namespace qen
