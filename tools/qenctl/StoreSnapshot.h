#pragma once
// The network configuration as the helper reads it, for `config show` and for the
// changes `service update` makes on top of a service's current configuration.
//
// The store is the one the running helper uses: its `--store` (the kernel tells the
// helper's process through the socket, SO_PEERCRED; its command line is public) unless
// one is named. Only a listener of root's or of our own user is asked. A NetworkManager store is reached on
// the bus DBUS_SYSTEM_BUS_ADDRESS names: ours, else the helper's when we may read its environment, else the
// system bus. The store is read by qen-netprefs installed beside qenctl, so the client carries none of the
// store's code.

#include "protocol/Json.h"
#include "tools/qenctl/Client.h"

#include <optional>
#include <string>

namespace qenctl {

// The configuration snapshot (qen-netprefs show) of `store`, or of the helper's store
// when none is named. Throws Failure with the reason when it cannot be read.
qen::Json readStoreSnapshot(const Client& client, const std::optional<std::string>& store);

// The snapshot's service with `id` (letter case ignored). Throws Failure when there is none.
const qen::Json& serviceInSnapshot(const qen::Json& snapshot, const std::string& id);

} // namespace qenctl
