#pragma once
// The one place where a decoded request turns into work and a reply.

#include "daemon/RequestContext.h"
#include "protocol/Protocol.h"

namespace qen {

// Runs on the daemon's work queue with the parts `context` lends. Never throws: every error
// becomes a reply with `ok` false and one error event in the journal.
HelperReply handleRequest(const HelperRequest& request, RequestContext& context);

} // namespace qen
