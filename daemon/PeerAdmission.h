#pragma once
// Who may talk to the helper. The group owning the socket decides which users can
// connect; this decides which program at the other end of a connection is served: the
// process is pinned (PeerProcess), must not have been started with code injected by the
// dynamic loader, must not be traced, and its executable must carry the application's
// signature. A process of the user's own can be controlled by that user whatever is
// checked here; the checks make sure it is the application that was started.

#include "platform/codesign/CodeIdentity.h"
#include "platform/codesign/VerifiedIdentityCache.h"
#include "platform/transport/FrameServer.h"

#include <optional>
#include <string>

namespace qen {

class PeerAdmission {
  public:
    PeerAdmission(VerifiedIdentityCache& identities, CodeRequirement requirement);

    // The check of a new connection; runs on a thread of the transport's check pool. The
    // refusal names the peer and why, for the log; the admission carries the pinned
    // process for `recheck`.
    FrameServer::Admission admit(int socketFd);

    // Before each frame, with the admitted process's /proc directory: a reason to refuse
    // it now (it has come to be traced, or has ended).
    static std::optional<std::string> recheck(int process);

  private:
    VerifiedIdentityCache& identities_;
    const CodeRequirement requirement_;
};

} // namespace qen
