#include "tools/qenctl/PasswordInput.h"

#include "platform/base/SystemError.h"
#include "tools/qenctl/Client.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <string_view>
#include <termios.h>
#include <unistd.h>

namespace qenctl {

namespace {

volatile std::sig_atomic_t caughtSignal = 0;

extern "C" void noteSignal(int signal) {
    caughtSignal = signal;
}

// While it lives, the signals that end a program at the keyboard only interrupt the
// read (no SA_RESTART), so the terminal can be restored before they take effect.
class DeferredSignals {
  public:
    DeferredSignals() {
        caughtSignal = 0;
        struct sigaction action {};
        action.sa_handler = noteSignal;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < signals.size(); ++i)
            ::sigaction(signals[i], &action, &previous_[i]);
    }
    ~DeferredSignals() {
        for (std::size_t i = 0; i < signals.size(); ++i)
            ::sigaction(signals[i], &previous_[i], nullptr);
    }
    DeferredSignals(const DeferredSignals&) = delete;
    DeferredSignals& operator=(const DeferredSignals&) = delete;

    // Sends a signal that arrived while this object lived again, now that the previous
    // handlers are back (by default: the program ends as it would have). False when none came.
    static bool redeliver() {
        int signal = caughtSignal;
        if (signal == 0) return false;
        caughtSignal = 0;
        ::raise(signal);
        return true;
    }

  private:
    static constexpr std::array<int, 4> signals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    std::array<struct sigaction, 4> previous_{};
};

// Echo off on a terminal for the lifetime of the object.
class HiddenTyping {
  public:
    explicit HiddenTyping(int terminal) : terminal_(terminal) {
        if (::tcgetattr(terminal_, &saved_) != 0) throw qen::SystemError("tcgetattr", errno);
        struct termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
        // Flushing drops anything typed before the prompt, which would otherwise have been echoed.
        if (::tcsetattr(terminal_, TCSAFLUSH, &quiet) != 0) throw qen::SystemError("tcsetattr", errno);
    }
    ~HiddenTyping() {
        while (::tcsetattr(terminal_, TCSANOW, &saved_) != 0 && errno == EINTR) {
        }
    }
    HiddenTyping(const HiddenTyping&) = delete;
    HiddenTyping& operator=(const HiddenTyping&) = delete;

  private:
    int terminal_;
    struct termios saved_ {};
};

void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            throw qen::SystemError("write", errno);
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

// One byte at a time, so that nothing after the line is taken from the input.
std::string readLine(int input, bool stopOnSignal) {
    std::string line;
    for (;;) {
        if (stopOnSignal && caughtSignal) return line;
        char byte = 0;
        ssize_t count = ::read(input, &byte, 1);
        if (count < 0) {
            if (errno == EINTR) continue;
            throw qen::SystemError("read", errno);
        }
        if (count == 0 || byte == '\n') break;
        if (line.size() == maxPasswordBytes)
            throw UsageError("the password is longer than " + std::to_string(maxPasswordBytes) + " bytes");
        line.push_back(byte);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

} // namespace

std::string readPassword(int input, int promptOutput) {
    if (!::isatty(input)) return readLine(input, false);
    std::string line;
    {
        DeferredSignals signals;
        HiddenTyping hidden(input);
        writeAll(promptOutput, "Password: ");
        line = readLine(input, true);
        // The typed line feed was not echoed.
        writeAll(promptOutput, "\n");
    }
    // A signal that is ignored or handled elsewhere still must not send half a password.
    if (DeferredSignals::redeliver()) throw std::runtime_error("the password entry was interrupted");
    return line;
}

} // namespace qenctl
