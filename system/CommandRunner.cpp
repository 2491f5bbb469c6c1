#include "system/CommandRunner.h"

#include "platform/process/Process.h"
#include "system/Utf8.h"

#include <exception>

namespace qen {

CommandResult runCommand(const std::string& path, const std::vector<std::string>& arguments) {
    try {
        CapturedOutput captured = runCapturing(path, arguments);
        return {captured.status, decodeUtf8(captured.output), decodeUtf8(captured.errorOutput)};
    } catch (const std::exception& error) {
        return {-1, "", decodeUtf8(error.what())};
    } catch (...) {
        return {-1, "", "unknown error"};
    }
}

} // namespace qen
