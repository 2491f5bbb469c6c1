#pragma once
// The one place where a decoded request turns into work and a reply.

#include "protocol/Protocol.h"

namespace qen {

class HelperDaemon;

// Runs on the daemon's work queue. Never throws: every error becomes a reply with
// `ok` false and one error event in the journal.
HelperReply handleRequest(const HelperRequest& request, HelperDaemon& daemon);

} // namespace qen
