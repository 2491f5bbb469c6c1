#pragma once
// Reads the network configuration store into the helper's own value types. It
// never writes and never locks: a read may see a configuration that another
// process is changing at that moment. Anything missing or malformed in the store
// degrades to an absent field, an empty list or a skipped entry; nothing throws.

#include "netconfig/ConfigurationSnapshot.h"
#include "platform/netstore/NetworkPreferencesFactory.h"
#include "protocol/JsonFwd.h"

#include <optional>

namespace qen {

class ConfigurationReader {
  public:
    // `factory` must outlive the reader.
    explicit ConfigurationReader(const NetworkPreferencesFactory& factory);

    // Reads through `preferences`, or through a reference of its own named
    // "QEN.reader" when none is given; when that cannot be opened, every list is
    // empty. Use tryReadConfiguration to tell that apart from a store without services.
    // The interface lists are empty when the kernel cannot be asked.
    ConfigurationSnapshot readConfiguration(NetworkPreferences* preferences = nullptr) const;
    // The same read through a reference of its own. Throws the store's PreferencesError
    // when the store cannot be opened (unreadable or damaged), so no caller mistakes it
    // for an empty one; nothing else throws.
    ConfigurationSnapshot tryReadConfiguration() const;

    // Nothing only when the service has no service ID.
    static std::optional<ServiceInfo> readService(const NetworkService& service);
    // One entry of "AdditionalRoutes": nothing unless destination and gateway parse.
    // The mask may be a dotted mask or a prefix ("24", "/24"); 32 when missing or
    // unreadable. The destination is reduced to its network; the ID is new each time.
    static std::optional<StaticRoute> routeFromDictionary(const Json& dictionary);

  private:
    const NetworkPreferencesFactory& factory_;
};

} // namespace qen
