#pragma once
// The one way the helper runs a system tool: by absolute path with an argument
// list, never through a shell (see platform/process/Process.h for what the child gets).

#include "platform/process/ToolPaths.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace qen {

struct CommandResult {
    int32_t status = 0; // the tool's exit status (128 + signal when a signal ended it); -1: it did not start
    std::string output; // standard output as UTF-8, ill-formed bytes replaced by U+FFFD, untrimmed
    std::string errorOutput; // standard error likewise; when the tool did not start, the start error's text
    bool operator==(const CommandResult&) const = default;
};

// Runs `path` with `arguments` (without the program name) and waits for it, at most
// `deadline`. Never throws: a tool that cannot be started gives status -1, empty output
// and the system's text of the error (for example "No such file or directory"). A tool
// still running at its deadline is killed (SIGKILL) and gives status 137 (128 + SIGKILL,
// as any tool killed by a signal), the output it wrote until then, and standard error
// ending in toolDeadlineText(path, deadline), so callers treat it as any failed tool.
// Holds no state; callable from any thread, which it blocks.
CommandResult runCommand(const std::string& path, const std::vector<std::string>& arguments,
                         std::chrono::milliseconds deadline = defaultToolDeadline);

// "<path> did not finish within N s and was stopped", N in seconds (with a decimal
// fraction only when the deadline is not whole seconds).
std::string toolDeadlineText(const std::string& path, std::chrono::milliseconds deadline);

} // namespace qen
