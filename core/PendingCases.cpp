// Cases whose subsystems this build does not serve yet.

#include "core/RequestHandler.h"

namespace qen {

void RequestHandler::operator()(const request::RememberWiFi&) {
    notAvailableYet();
}
void RequestHandler::operator()(const request::ForgetWiFi&) {
    notAvailableYet();
}

} // namespace qen
