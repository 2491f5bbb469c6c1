#include "system/CommandRunner.h"

#include "platform/process/Process.h"
#include "system/Utf8.h"

#include <exception>

namespace qen {

std::string toolDeadlineText(const std::string& path, std::chrono::milliseconds deadline) {
    const auto milliseconds = deadline.count();
    std::string seconds = std::to_string(milliseconds / 1000);
    if (milliseconds % 1000 != 0) {
        std::string fraction = std::to_string(1000 + milliseconds % 1000).substr(1);
        while (fraction.back() == '0')
            fraction.pop_back();
        seconds += "." + fraction;
    }
    return path + " did not finish within " + seconds + " s and was stopped";
}

CommandResult runCommand(const std::string& path, const std::vector<std::string>& arguments,
                         std::chrono::milliseconds deadline) {
    try {
        CapturedOutput captured = runCapturing(path, arguments, deadline);
        CommandResult result{captured.status, decodeUtf8(captured.output), decodeUtf8(captured.errorOutput)};
        if (captured.timedOut) {
            if (!result.errorOutput.empty() && result.errorOutput.back() != '\n') result.errorOutput += '\n';
            result.errorOutput += toolDeadlineText(path, deadline);
        }
        return result;
    } catch (const std::exception& error) {
        return {-1, "", decodeUtf8(error.what())};
    } catch (...) {
        return {-1, "", "unknown error"};
    }
}

} // namespace qen
