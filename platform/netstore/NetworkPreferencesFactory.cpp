#include "platform/netstore/NetworkPreferencesFactory.h"

namespace qen {

NetworkPreferencesFactory::NetworkPreferencesFactory(SystemPaths paths,
                                                     std::shared_ptr<const KernelInterfaces> kernel,
                                                     std::shared_ptr<SystemApplier> applier,
                                                     std::shared_ptr<StoreBackendSource> backends)
    : paths_(std::move(paths)), kernel_(std::move(kernel)), applier_(std::move(applier)),
      backends_(std::move(backends)) {}

std::unique_ptr<NetworkPreferences> NetworkPreferencesFactory::create(std::string_view clientName,
                                                                      PreferencesError* error) const {
    return NetworkPreferences::open(std::string(clientName),
                                    {paths_.preferencesStore(), paths_.preferencesLock()}, kernel_, applier_,
                                    error, backends_ ? backends_->session() : nullptr);
}

} // namespace qen
