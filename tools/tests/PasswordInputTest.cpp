// qenctl's password input: lines from a pipe, and hidden typing on a real pseudo-terminal.

#include "tools/qenctl/PasswordInput.h"

#include "platform/base/SystemError.h"
#include "tools/qenctl/Client.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace qenctl {
namespace {

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

// `input` written into a pipe whose write end is then closed.
struct PipeInput {
    explicit PipeInput(const std::string& input) {
        int ends[2];
        if (::pipe(ends) != 0) throw std::runtime_error("pipe");
        readEnd = std::make_unique<Fd>(ends[0]);
        Fd writeEnd(ends[1]);
        // Small enough for the pipe buffer, so no reader is needed while writing.
        EXPECT_EQ(::write(writeEnd.get(), input.data(), input.size()), static_cast<ssize_t>(input.size()));
    }
    std::unique_ptr<Fd> readEnd;
};

TEST(PasswordInput, TakesOneLineWithoutItsLineEnd) {
    struct Case {
        const char* name;
        std::string input;
        std::string password;
        std::string left; // what stays in the input for whoever reads next
    };
    const Case cases[] = {
        {"line feed", "correct horse\n", "correct horse", ""},
        {"carriage return and line feed", "correct horse\r\n", "correct horse", ""},
        {"no line end", "correct horse", "correct horse", ""},
        {"only the first line", "first\nsecond\n", "first", "second\n"},
        {"empty line", "\n", "", ""},
        {"empty input", "", "", ""},
        {"spaces and a lone carriage return inside kept", " a\rb \n", " a\rb ", ""},
        {"UTF-8 bytes as they are", "Heslo\xc3\xa1\xc5\xa1\n", "Heslo\xc3\xa1\xc5\xa1", ""},
        {"the longest line", std::string(maxPasswordBytes, 'x') + "\n", std::string(maxPasswordBytes, 'x'),
         ""},
    };
    for (const Case& c : cases) {
        PipeInput pipe(c.input);
        EXPECT_EQ(readPassword(pipe.readEnd->get(), -1), c.password) << c.name;
        std::string rest(c.input.size() + 1, '\0');
        ssize_t count = ::read(pipe.readEnd->get(), rest.data(), rest.size());
        ASSERT_GE(count, 0) << c.name;
        rest.resize(static_cast<size_t>(count));
        EXPECT_EQ(rest, c.left) << c.name;
    }
}

TEST(PasswordInput, RefusesALineLongerThanTheLimit) {
    // Through a file: the line is larger than a pipe's buffer.
    char name[] = "/tmp/qen-password-XXXXXX";
    Fd file(::mkstemp(name));
    ASSERT_GE(file.get(), 0);
    ::unlink(name);
    std::string input(maxPasswordBytes + 1, 'x');
    input += "\n";
    ASSERT_EQ(::write(file.get(), input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ASSERT_EQ(::lseek(file.get(), 0, SEEK_SET), 0);
    EXPECT_THROW(readPassword(file.get(), -1), UsageError);
}

// A pseudo-terminal: the helper reads on its terminal side, the test types on the other.
class PasswordOnTerminal : public ::testing::Test {
  protected:
    void SetUp() override {
        int controller = -1, terminal = -1;
        ASSERT_EQ(::openpty(&controller, &terminal, nullptr, nullptr, nullptr), 0);
        keyboard = std::make_unique<Fd>(controller);
        tty = std::make_unique<Fd>(terminal);
        struct termios settings {};
        ASSERT_EQ(::tcgetattr(tty->get(), &settings), 0);
        ASSERT_TRUE(settings.c_lflag & ECHO);
        original = settings;
    }

    bool echoIsOn() const {
        struct termios settings {};
        EXPECT_EQ(::tcgetattr(tty->get(), &settings), 0);
        return settings.c_lflag & ECHO;
    }

    // Waits until the reader has switched echo off (it has then shown its prompt).
    bool waitForHiddenTyping() const {
        for (int i = 0; i < 500; ++i) {
            if (!echoIsOn()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    void type(const std::string& keys) const {
        ASSERT_EQ(::write(keyboard->get(), keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    // Everything the terminal has shown so far.
    std::string screen() const {
        std::string shown;
        for (;;) {
            pollfd ready = {keyboard->get(), POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0) return shown;
            char buffer[256];
            ssize_t count = ::read(keyboard->get(), buffer, sizeof buffer);
            if (count <= 0) return shown;
            shown.append(buffer, static_cast<size_t>(count));
        }
    }

    std::unique_ptr<Fd> keyboard;
    std::unique_ptr<Fd> tty;
    struct termios original {};
};

TEST_F(PasswordOnTerminal, PromptsHidesTheTypingAndRestoresTheTerminal) {
    auto reading = std::async(std::launch::async, [&] { return readPassword(tty->get(), tty->get()); });
    ASSERT_TRUE(waitForHiddenTyping());
    type("hunter22\n");
    ASSERT_EQ(reading.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(reading.get(), "hunter22");
    EXPECT_TRUE(echoIsOn());
    std::string shown = screen();
    EXPECT_NE(shown.find("Password: "), std::string::npos) << shown;
    EXPECT_EQ(shown.find("hunter22"), std::string::npos) << shown;

    struct termios after {};
    ASSERT_EQ(::tcgetattr(tty->get(), &after), 0);
    EXPECT_EQ(after.c_lflag, original.c_lflag);
}

TEST_F(PasswordOnTerminal, RestoresTheTerminalWhenThePromptCannotBeShown) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    Fd closedReader(ends[0]), prompt(ends[1]);
    closedReader.reset();
    struct sigaction ignore = {};
    struct sigaction previous = {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    EXPECT_THROW(readPassword(tty->get(), prompt.get()), qen::SystemError);
    ::sigaction(SIGPIPE, &previous, nullptr);
    EXPECT_TRUE(echoIsOn());
}

TEST_F(PasswordOnTerminal, AnInterruptRestoresTheTerminalBeforeItEndsTheProgram) {
    // The signal's default action would end the test program; in a child it shows what a user sees.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            readPassword(tty->get(), tty->get());
        } catch (...) {
        }
        ::_exit(0); // only reached if the interrupt did not end the program
    }
    ASSERT_TRUE(waitForHiddenTyping());
    ::kill(child, SIGINT);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_TRUE(echoIsOn());
}

TEST_F(PasswordOnTerminal, AnIgnoredInterruptStillSendsNoHalfPassword) {
    struct sigaction ignore = {};
    struct sigaction previous = {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGHUP, &ignore, &previous);
    auto reading = std::async(std::launch::async, [&] { return readPassword(tty->get(), tty->get()); });
    // Only the reading thread may take the signal, as the only thread of qenctl would.
    sigset_t hangup;
    sigemptyset(&hangup);
    sigaddset(&hangup, SIGHUP);
    ::pthread_sigmask(SIG_BLOCK, &hangup, nullptr);
    ASSERT_TRUE(waitForHiddenTyping());
    type("half");
    ::kill(::getpid(), SIGHUP);
    // Should another thread (a sanitizer's) have taken the signal, the line end wakes the reader,
    // which must still see that the signal came.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    type("\n");
    auto outcome = reading.wait_for(std::chrono::seconds(5));
    ::pthread_sigmask(SIG_UNBLOCK, &hangup, nullptr);
    ::sigaction(SIGHUP, &previous, nullptr);
    ASSERT_EQ(outcome, std::future_status::ready);
    EXPECT_THROW(reading.get(), std::runtime_error);
    EXPECT_TRUE(echoIsOn());
}

} // namespace
} // namespace qenctl
