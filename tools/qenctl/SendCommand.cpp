// `qenctl send`: frames exactly as given, all on one connection, one reply line each.

#include "core/Json.h"
#include "tools/qenctl/Commands.h"
#include "tools/qenctl/Connection.h"

#include <iostream>

namespace qenctl {

namespace {

bool replySucceeded(const std::string& reply) {
    auto json = qen::Json::parse(reply, nullptr, false);
    return json.is_object() && json.contains("ok") && json["ok"] == true;
}

} // namespace

int sendFrames(const Client& client, const Arguments& given) {
    Arguments frames = given;
    if (frames.empty())
        for (std::string line; std::getline(std::cin, line);)
            if (!line.empty()) frames.push_back(line);
    int status = success;
    try {
        Connection connection(client.socketPath);
        for (const auto& frame : frames)
            connection.send(frame);
        for (size_t i = 0; i < frames.size(); ++i) {
            auto reply = connection.receive();
            if (!reply) {
                std::cerr << "qenctl: the helper closed the connection after " << i << " of " << frames.size()
                          << " replies\n";
                return connectionFailed;
            }
            std::cout << *reply << '\n' << std::flush;
            if (!replySucceeded(*reply)) status = requestFailed;
        }
    } catch (const std::exception& error) {
        std::cerr << "qenctl: " << client.socketPath << ": " << error.what() << '\n';
        return connectionFailed;
    }
    return status;
}

} // namespace qenctl
