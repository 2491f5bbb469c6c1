#include "tools/qenctl/Client.h"

#include "tools/qenctl/Connection.h"
#include "tools/qenctl/EventText.h"

#include <filesystem>
#include <iostream>
#include <sys/stat.h>

namespace {

// A word as the shell reads it back: quoted unless it is made of safe characters only.
std::string shellWord(const std::string& word) {
    if (!word.empty() &&
        word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                               "_-./:=@%+,") == std::string::npos)
        return word;
    std::string quoted = "'";
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The name `ip netns` gives this process's network namespace (as `ip netns identify`).
std::string namedNetworkNamespace() {
    struct stat own {};
    if (::stat("/proc/self/ns/net", &own) != 0) return {};
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/run/netns", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        struct stat named {};
        if (::stat(it->path().c_str(), &named) == 0 && named.st_dev == own.st_dev &&
            named.st_ino == own.st_ino)
            return it->path().filename().string();
    }
    return {};
}

} // namespace

namespace qenctl {

std::string Client::commandLine() const {
    std::string line;
    if (auto space = namedNetworkNamespace(); !space.empty())
        line = "ip netns exec " + shellWord(space) + " ";
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    line += error ? std::string("qenctl") : shellWord(self.string());
    if (socketGiven)
        line += " --socket " + shellWord(socketPath);
    else if (paths.root != "/")
        line += " --root " + shellWord(std::filesystem::absolute(paths.root, error).string());
    return line;
}

int Client::run(const qen::HelperRequest& request) const {
    qen::HelperReply reply;
    return run(request, reply);
}

int Client::run(const qen::HelperRequest& request, qen::HelperReply& reply, bool print) const {
    std::string text;
    std::optional<Connection> connection;
    try {
        connection.emplace(socketPath);
    } catch (const std::exception& error) {
        std::cerr << "qenctl: cannot reach the helper at " << socketPath << ": " << error.what() << '\n';
        return connectionFailed;
    }
    std::optional<std::string> answer;
    try {
        connection->send(qen::encodeRequest(request));
        answer = connection->receive();
    } catch (const std::exception&) {
        // A peer it does not trust is disconnected at once: the send meets a closed socket.
    }
    if (!answer) {
        std::cerr << "qenctl: " << refusedClientText << '\n';
        return connectionFailed;
    }
    text = std::move(*answer);
    try {
        reply = qen::decodeReply(text);
    } catch (const std::exception&) {
        (json ? std::cout : std::cerr) << text << '\n'; // a carrier error object
        return requestFailed;
    }
    if (print) {
        if (json)
            std::cout << text << '\n';
        else
            (reply.ok ? std::cout : std::cerr) << replyText(reply, language);
    }
    return reply.ok ? success : requestFailed;
}

} // namespace qenctl
