#pragma once
// What each request does, one member per case. The reply starts as the skeleton
// and a case adds to it; errors are thrown and turned into the failure reply by
// handleRequest. The cases of each subsystem live in a file of their own
// (daemon/<Area>Cases.cpp) and hand the work over to that subsystem.

#include "daemon/RequestContext.h"
#include "protocol/Protocol.h"

#include <functional>
#include <stdexcept>

namespace qen {

// Thrown by a case that had already saved its changes when a later step failed. The reply
// is the failure reply as for any error, but the journal's error event says what was saved
// (`result`, in the current language) instead of "nothing was saved".
class FailedAfterSaving : public std::runtime_error {
  public:
    FailedAfterSaving(const std::string& message, std::string result)
        : std::runtime_error(message), result(std::move(result)) {}
    const std::string result;
};

class RequestHandler {
  public:
    RequestHandler(RequestContext& context, HelperReply& reply) : context_(context), reply_(reply) {}

    // daemon/Dispatcher.cpp
    void operator()(const request::MarkTestSession&);
    void operator()(const request::Hello&);
    void operator()(const request::SetLanguage&);
    void operator()(const request::SetDHCPGuard&);
    void operator()(const request::StopJob&);
    void operator()(const request::WipeData&);
    // the configuration writer
    void operator()(const request::CreateVLANs&);
    void operator()(const request::UpdateService&);
    void operator()(const request::ConfigureUntagged&);
    void operator()(const request::DeleteVLANs&);
    void operator()(const request::DeleteServices&);
    void operator()(const request::SetVLANMTU&);
    // system files and interfaces
    void operator()(const request::WriteHosts&);
    void operator()(const request::ActiveMAC&);
    void operator()(const request::TunnelOwners&);
    void operator()(const request::RememberWiFi&);
    void operator()(const request::ForgetWiFi&);
    // jobs and diagnostics
    void operator()(const request::StartNmap&);
    void operator()(const request::StartAdvancedScan&);
    void operator()(const request::StartTraceroute&);
    void operator()(const request::ProbeMTU&);
    void operator()(const request::AddTempAddress&);
    void operator()(const request::RemoveTempAddress&);

  private:
    // Appends to the journal with the request's test mark.
    void record(const HelperEvent& event);
    void record(const std::vector<HelperEvent>& events);
    // The configuration path shared by every writer case: known services, state, journal, reply.
    void finishConfigurationChange();
    // Runs one writer transaction and then finishConfigurationChange. A transaction that was
    // saved but not put into force is finished the same way and then fails with
    // FailedAfterSaving, whose Result row says so.
    void runConfigurationChange(const std::function<void()>& transaction);

    RequestContext& context_;
    HelperReply& reply_;
};

} // namespace qen
