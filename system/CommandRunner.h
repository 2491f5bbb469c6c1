#pragma once
// The one way the helper runs a system tool: by absolute path with an argument
// list, never through a shell (see platform/Process.h for what the child gets).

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

// Runs `path` with `arguments` (without the program name) and waits for it; no
// time-out. Never throws: a tool that cannot be started gives status -1, empty output
// and the system's text of the error (for example "No such file or directory").
// Holds no state; callable from any thread, which it blocks.
CommandResult runCommand(const std::string& path, const std::vector<std::string>& arguments);

} // namespace qen
