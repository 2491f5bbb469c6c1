#pragma once
// Events and replies as people read them.

#include "protocol/Event.h"
#include "protocol/Protocol.h"

#include <string>

namespace qenctl {

// "2026-12-08 20:30:39  Message" with the detail rows below it, labels aligned.
std::string eventText(const qen::HelperEvent& event, qen::AppLanguage language);

// One line "ok"/"failed: …", then the events the reply carries.
std::string replyText(const qen::HelperReply& reply, qen::AppLanguage language);

} // namespace qenctl
