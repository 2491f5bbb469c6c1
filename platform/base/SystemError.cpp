#include "platform/base/SystemError.h"

#include <cstring>

namespace qen {

std::string errorText(int code) {
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not live in the buffer.
    return ::strerror_r(code, buffer, sizeof buffer);
}

SystemError::SystemError(const char* call, int code)
    : std::runtime_error(errorText(code)), call_(call), code_(code) {}

} // namespace qen
