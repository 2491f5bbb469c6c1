#pragma once
// Where the network configuration store keeps its contents when it is not the
// store file: NetworkPreferences works on the contents in the file's layout either
// way, and hands reading and committing to the backend.

#include "platform/netstore/PreferencesError.h"
#include "protocol/Json.h"

#include <memory>
#include <optional>
#include <string>

namespace qen {

class StoreBackend {
  public:
    virtual ~StoreBackend() = default;

    // The whole store in the file's layout, and a fingerprint that changes whenever
    // the contents do. Remembers what it read for the next commit.
    virtual std::optional<PreferencesError> read(Json& contents, std::string& fingerprint) = 0;
    // Makes the store hold `after` where the last read gave `before`, all or nothing,
    // and puts it into force as the backend's apply mode says: when this fails,
    // the store is as it was before. `fingerprint` is the store's afterwards.
    virtual std::optional<PreferencesError> commit(const Json& before, const Json& after,
                                                   std::string& fingerprint) = 0;
};

// Opens one backend session per reference to the store.
class StoreBackendSource {
  public:
    virtual ~StoreBackendSource() = default;
    virtual std::shared_ptr<StoreBackend> session() = 0;
};

} // namespace qen
