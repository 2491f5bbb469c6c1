// `qenctl send`: frames exactly as given, all on one connection, one reply line each.

#include "protocol/Json.h"
#include "tools/qenctl/Commands.h"
#include "tools/qenctl/Connection.h"

#include <iostream>

namespace qenctl {

namespace {

bool replySucceeded(const std::string& reply) {
    auto json = qen::Json::parse(reply, nullptr, false);
    return json.is_object() && json.contains("ok") && json["ok"] == true;
}

// Scripts rely on send's own statuses: 2, not the other commands' 3, when the connection
// failed or closed before every reply arrived.
constexpr int connectionClosed = 2;

} // namespace

int sendFrames(const Client& client, const Arguments& given) {
    Arguments frames = given;
    if (frames.empty())
        for (std::string line; std::getline(std::cin, line);)
            if (!line.empty()) frames.push_back(line);
    int status = success;
    try {
        Connection connection(client.socketPath);
        // One frame, then its reply: a peer that sends everything before reading could fill
        // both socket buffers and wait for ever on a helper that waits for it to read.
        for (size_t i = 0; i < frames.size(); ++i) {
            std::optional<std::string> reply;
            try {
                connection.send(frames[i]);
            } catch (const std::exception&) {
                // Closed while we were still sending (a frame too large): its answer may be waiting.
            }
            try {
                reply = connection.receive();
            } catch (const std::exception&) {
            }
            if (!reply && i == 0) {
                std::cerr << "qenctl: " << refusedClientText << '\n';
                return connectionClosed;
            }
            if (!reply) {
                std::cerr << "qenctl: the helper closed the connection after " << i << " of " << frames.size()
                          << " replies\n";
                return connectionClosed;
            }
            std::cout << *reply << '\n' << std::flush;
            if (!replySucceeded(*reply)) status = requestFailed;
        }
    } catch (const std::exception& error) {
        std::cerr << "qenctl: " << client.socketPath << ": " << error.what() << '\n';
        return connectionClosed;
    }
    return status;
}

} // namespace qenctl
