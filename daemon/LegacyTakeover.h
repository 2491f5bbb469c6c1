#pragma once
// Taking over from the legacy (Vexlo) helper: stopping its service and adopting its
// support directory, so that the journal and the guard's knowledge carry over.

#include "journal/Journal.h"
#include "platform/fs/SystemPaths.h"
#include "platform/process/ToolPaths.h"

namespace qen {

// Stops the legacy unit when the service manager reports it active, moves the legacy
// support directory to the support directory when the latter is absent or empty (the
// service manager creates it empty before the start; see adoptDirectory for the move
// inside the service's sandbox, where a rename cannot work), and journals
// the takeover event when either happened (after the move, so it lands in the adopted
// journal). A move that fails is journaled as an error with its reason and marked in the
// support directory, so that the next start tries again while the legacy directory still
// has data, then merging it into what the helper wrote meanwhile (the legacy journal's
// lines first). Runs at every start, first of all, on the main thread; once the legacy
// helper and its directory are gone it does nothing visible. Never throws.
void takeOverLegacyHelper(const SystemPaths& paths, const ToolPaths& tools, Journal& journal);

} // namespace qen
