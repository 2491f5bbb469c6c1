#pragma once
// A failed request described in words for the error event of the journal.

#include "protocol/Event.h"
#include "protocol/Protocol.h"

namespace qen {

// The "Request" row naming the request, then its own rows, all in the current language
// (texts chosen with localized). Secrets are never written: a Wi-Fi password shows only
// whether one was given. Pure; never throws for any decoded request.
Details requestSummary(const HelperRequest& request);

} // namespace qen
