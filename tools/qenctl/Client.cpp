#include "tools/qenctl/Client.h"

#include "tools/qenctl/Connection.h"
#include "tools/qenctl/EventText.h"

#include <iostream>

namespace qenctl {

int Client::run(const qen::HelperRequest& request) const {
    qen::HelperReply reply;
    return run(request, reply);
}

int Client::run(const qen::HelperRequest& request, qen::HelperReply& reply, bool print) const {
    std::string text;
    try {
        Connection connection(socketPath);
        connection.send(qen::encodeRequest(request));
        auto answer = connection.receive();
        if (!answer) {
            std::cerr << "qenctl: the helper closed the connection without a reply\n";
            return connectionFailed;
        }
        text = std::move(*answer);
    } catch (const std::exception& error) {
        std::cerr << "qenctl: cannot reach the helper at " << socketPath << ": " << error.what() << '\n';
        return connectionFailed;
    }
    try {
        reply = qen::decodeReply(text);
    } catch (const std::exception&) {
        std::cout << text << '\n'; // a carrier error object
        return requestFailed;
    }
    if (print) std::cout << (json ? text + "\n" : replyText(reply, language));
    return reply.ok ? success : requestFailed;
}

} // namespace qenctl
