#pragma once
// Opens references to the network configuration store of one root, all sharing
// the kernel's interface list and one applier. The daemon builds one and hands it
// to the configuration reader and writer.

#include "platform/fs/SystemPaths.h"
#include "platform/netstore/NetworkPreferences.h"

#include <memory>
#include <string_view>

namespace qen {

class NetworkPreferencesFactory {
  public:
    // With a `backends` source the store lives there (NetworkManager) instead of in
    // the store file; each reference gets a session of its own.
    NetworkPreferencesFactory(SystemPaths paths, std::shared_ptr<const KernelInterfaces> kernel,
                              std::shared_ptr<SystemApplier> applier,
                              std::shared_ptr<StoreBackendSource> backends = nullptr);

    // A new reference named `clientName`, or nothing with `error` filled when the
    // store cannot be read (see NetworkPreferences::open).
    std::unique_ptr<NetworkPreferences> create(std::string_view clientName,
                                               PreferencesError* error = nullptr) const;

    const SystemPaths& paths() const { return paths_; }

  private:
    SystemPaths paths_;
    std::shared_ptr<const KernelInterfaces> kernel_;
    std::shared_ptr<SystemApplier> applier_;
    std::shared_ptr<StoreBackendSource> backends_;
};

} // namespace qen
