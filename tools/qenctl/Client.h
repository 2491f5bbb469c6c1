#pragma once
// What every qenctl command shares: where the helper is, how to print, and the
// one way a request is sent and its reply shown.

#include "platform/fs/SystemPaths.h"
#include "protocol/Protocol.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace qenctl {

// Exit statuses of the command line: 1 the helper refused the request or a step of
// the command failed, 2 a usage error, 3 the helper could not be reached or refused
// this client.
enum Exit { success = 0, requestFailed = 1, usageFailed = 2, connectionFailed = 3 };

// The text the client prints when the helper closes the connection before any reply:
// it refuses peers it does not trust without a word (the reason is in its log).
inline constexpr const char* refusedClientText = "the helper refused this client (is it the signed qenctl?)";

struct Client {
    qen::SystemPaths paths{"/"};
    std::string socketPath;
    bool json = false;
    qen::AppLanguage language = qen::AppLanguage::en;
    bool socketGiven = false; // --socket named the socket

    // How to run qenctl again against the same helper, to be pasted into a shell:
    // "ip netns exec NAME " when this process runs in a named network namespace, the
    // program's absolute path, and --root or --socket as given (quoted where needed).
    std::string commandLine() const;

    // Sends one request, prints the reply (text, or the raw JSON with --json) and
    // returns the exit status. A refusal goes to standard error (its JSON, with --json,
    // to standard output, which then holds JSON only).
    int run(const qen::HelperRequest& request) const;
    // The same, returning the decoded reply too (for commands that print more).
    int run(const qen::HelperRequest& request, qen::HelperReply& reply, bool print = true) const;
};

using Arguments = std::vector<std::string>;

// A bad command line: "qenctl: MESSAGE" and "see qenctl COMMAND --help" on standard
// error, exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A step of the command failed: "qenctl: MESSAGE" on standard error, exit status 1.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

} // namespace qenctl
