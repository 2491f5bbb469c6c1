// Cases whose subsystems this build does not serve yet.

#include "core/RequestHandler.h"

namespace qen {

void RequestHandler::operator()(const request::CreateVLANs&) {
    notAvailableYet();
}
void RequestHandler::operator()(const request::UpdateService&) {
    notAvailableYet();
}
void RequestHandler::operator()(const request::ConfigureUntagged&) {
    notAvailableYet();
}
void RequestHandler::operator()(const request::DeleteVLANs&) {
    notAvailableYet();
}
void RequestHandler::operator()(const request::DeleteServices&) {
    notAvailableYet();
}
void RequestHandler::operator()(const request::SetVLANMTU&) {
    notAvailableYet();
}
void RequestHandler::operator()(const request::TunnelOwners&) {
    notAvailableYet();
}
void RequestHandler::operator()(const request::RememberWiFi&) {
    notAvailableYet();
}
void RequestHandler::operator()(const request::ForgetWiFi&) {
    notAvailableYet();
}

} // namespace qen
