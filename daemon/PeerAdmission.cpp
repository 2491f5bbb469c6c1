#include "daemon/PeerAdmission.h"

#include "platform/base/Log.h"
#include "platform/transport/PeerProcess.h"

namespace qen {

namespace {

std::optional<std::string> tracedText(int process) {
    if (auto tracer = tracerOf(process))
        return "the client is being traced by pid " + std::to_string(*tracer) + "; the connection is closed.";
    return std::nullopt;
}

} // namespace

PeerAdmission::PeerAdmission(VerifiedIdentityCache& identities, CodeRequirement requirement)
    : identities_(identities), requirement_(std::move(requirement)) {}

FrameServer::Admission PeerAdmission::admit(int socketFd) {
    // The transport logs the refusal (rate-limited per user); the reason names the peer.
    auto refuse = [](const std::string& reason) { return FrameServer::Admission{false, -1, reason, {}}; };
    try {
        PeerProcess peer = identifyPeer(socketFd);
        const std::string who =
            "pid " + std::to_string(peer.pid) + ", " + escapedForLog(peer.executablePath.string());
        if (auto variable = injectedLoaderVariable(peer))
            return refuse(who + ": started with " + *variable + " set");
        // Before the signature: a tracer could change the code while it is being hashed.
        if (auto traced = tracedText(peer.procDirectory.get())) return refuse(who + ": " + *traced);
        // The signature beside the executable as the peer sees it: a client in a mount
        // namespace of its own (a private /tmp) has its files there, not in the helper's.
        VerifyResult result =
            identities_.verify(peer.executable.get(), signaturePathFor(peer.executablePath), requirement_,
                               [&](const std::filesystem::path& path) { return openPeerFile(peer, path); });
        if (!result) return refuse(who + ": " + escapedForLog(result.reason));
        // Checked again once it passed: a tracer attached during the checks is seen too.
        if (auto traced = tracedText(peer.procDirectory.get())) return refuse(who + ": " + *traced);
        return FrameServer::Admission{true, peer.pid, {}, std::move(peer.procDirectory)};
    } catch (const std::exception& error) {
        return refuse(escapedForLog(error.what()));
    }
}

std::optional<std::string> PeerAdmission::recheck(int process) {
    return tracedText(process);
}

} // namespace qen
