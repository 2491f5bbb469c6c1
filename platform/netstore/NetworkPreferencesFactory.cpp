#include "platform/netstore/NetworkPreferencesFactory.h"

namespace qen {

NetworkPreferencesFactory::NetworkPreferencesFactory(SystemPaths paths,
                                                     std::shared_ptr<const KernelInterfaces> kernel,
                                                     std::shared_ptr<NetworkStore> store)
    : paths_(std::move(paths)), kernel_(std::move(kernel)), store_(std::move(store)) {}

NetworkPreferencesFactory::NetworkPreferencesFactory(SystemPaths paths,
                                                     std::shared_ptr<const KernelInterfaces> kernel,
                                                     std::shared_ptr<SystemApplier> applier)
    : NetworkPreferencesFactory(paths, kernel, openStore(StoreKind::file, paths, [&] {
                                    StoreOptions options;
                                    options.apply = applier != nullptr;
                                    options.kernel = kernel;
                                    options.applier = applier;
                                    return options;
                                }())) {}

std::unique_ptr<NetworkPreferences> NetworkPreferencesFactory::create(std::string_view clientName) const {
    return NetworkPreferences::open(std::string(clientName), paths_.preferencesLock(), kernel_,
                                    store_->session());
}

} // namespace qen
