#pragma once
// A secret for a request, read from standard input so that it never stands in an
// argument list, where every user of the machine could read it (/proc/<pid>/cmdline).

#include <cstddef>
#include <string>

namespace qenctl {

// The longest line taken as a password; Wi-Fi keys are far shorter, and the limit keeps
// an endless input (a device, a wrong redirection) from filling the memory.
inline constexpr std::size_t maxPasswordBytes = 4096;

// Reads one line from `input`: the bytes before the first "\n", with a "\r" right before
// it removed, or every byte up to the end of input when no "\n" comes (an empty input
// gives the empty text). Nothing after the line is read.
//
// When `input` is a terminal, "Password: " is written to `promptOutput` first and echo is
// off while the line is typed; the terminal's settings are restored on every way out,
// and a line feed is written after the hidden line. A SIGINT, SIGTERM, SIGHUP or SIGQUIT
// that arrives meanwhile is delivered as usual only after the terminal was restored.
//
// Throws UsageError when the line is longer than maxPasswordBytes, SystemError when
// reading or changing the terminal fails, std::runtime_error when such a signal was
// caught but did not end the program (ignored or handled by the caller).
std::string readPassword(int input, int promptOutput);

} // namespace qenctl
