#pragma once
// What every qenctl command shares: where the helper is, how to print, and the
// one way a request is sent and its reply shown.

#include "platform/fs/SystemPaths.h"
#include "protocol/Protocol.h"

#include <string>
#include <vector>

namespace qenctl {

// Exit statuses of the command line.
enum Exit { success = 0, requestFailed = 1, connectionFailed = 2 };

struct Client {
    qen::SystemPaths paths{"/"};
    std::string socketPath;
    bool json = false;
    qen::AppLanguage language = qen::AppLanguage::en;

    // Sends one request, prints the reply (text, or the raw JSON with --json) and
    // returns the exit status.
    int run(const qen::HelperRequest& request) const;
    // The same, returning the decoded reply too (for commands that print more).
    int run(const qen::HelperRequest& request, qen::HelperReply& reply, bool print = true) const;
};

using Arguments = std::vector<std::string>;

// A bad command line: the message and the usage are printed, exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

} // namespace qenctl
