#pragma once
// What a request case works with: the daemon's parts, lent for the one request being handled
// on the work queue, and where that request comes from. The daemon builds one for each
// request; a case reaches nothing of the daemon beyond it.

#include "dhcpguard/DHCPGuard.h"
#include "journal/Journal.h"
#include "journal/StateStore.h"
#include "netconfig/ConfigurationReader.h"
#include "netconfig/SystemConfigWriter.h"
#include "platform/base/Log.h"
#include "platform/fs/SystemPaths.h"
#include "platform/netstore/NetworkStore.h"
#include "platform/process/ToolPaths.h"
#include "scan/NmapRunner.h"

#include <functional>
#include <sys/types.h>

namespace qen {

// One per connection; a test mark never spreads to other connections.
struct SessionFlags {
    bool isTest = false;
    uid_t user = 0; // the connection's user, for the per-user job budgets
};

struct RequestContext {
    const SystemPaths& paths;
    Log& log;
    Journal& journal;
    // Saved by the case that changes it.
    HelperState& state;
    const ToolPaths& tools;
    NmapRunner& nmap;
    NetworkStore& networkStore;
    const ConfigurationReader& reader;
    SystemConfigWriter& writer;
    DHCPGuard& dhcpGuard;
    // Tries the store's recovery again after a while (a transaction's undo is pending).
    std::function<void()> retryRecovery;
    // The session of the request, as it is when the request is handled. Only one request is
    // handled at a time, so this is the one test mark of the process: the request's journal
    // events carry it, and so does the end of a scan it starts. Nothing else reads it.
    SessionFlags session;
};

} // namespace qen
