// Requests served by the tunnel owner listing.

#include "core/HelperDaemon.h"
#include "core/RequestHandler.h"
#include "ifaces/TunnelOwners.h"

namespace qen {

void RequestHandler::operator()(const request::TunnelOwners&) {
    // A read-only listing: no journal event.
    reply_.tunnels = listTunnelOwners(daemon_.tools);
}

} // namespace qen
