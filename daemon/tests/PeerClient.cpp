// A client that does what a local user might try with a connection to the helper. The
// tests run signed and unsigned copies of it.
//
//   peer_client pass SOCKET UNSIGNED_COPY   connect and be served, then hand the connection
//                                           to UNSIGNED_COPY (started as "receive FD") over
//                                           SCM_RIGHTS; exits with that process's status
//   peer_client receive FD                  take a connection from FD and send on it: exit 0
//                                           when the helper closes it, 1 when it answers
//   peer_client hold SOCKET N               open N connections, each served before the next
//                                           opens (the last one is not waited for); report on
//                                           standard output, wait for a line on standard
//                                           input, close the first and wait for the last
//   peer_client flood SOCKET N FRAME        send FRAME N times on one connection ("%ID%" in it
//                                           becomes a new UUID each time), up to 64 ahead of
//                                           the replies; print each distinct reply once with
//                                           its count ("COUNT REPLY"), then "end"
//   peer_client crowd SOCKET N [BYTES]      open N connections, each sending a hello; with
//                                           BYTES, each one answered then sends that many
//                                           bytes of a frame it never ends. Print each
//                                           distinct outcome with its count ("answered",
//                                           "parked", an error frame, "closed"), then "end";
//                                           wait for a line on standard input, close them all
//   peer_client talk SOCKET                 for each line on standard input, a hello on one
//                                           connection (opened at the first line); print
//                                           "answered", the error frame or "closed"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <optional>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string hello = std::string(R"({"hello":{}})") + '\0';

[[noreturn]] void fail(const std::string& what) {
    std::cerr << "peer_client: " << what << ": " << std::strerror(errno) << '\n';
    std::exit(3);
}

int connectTo(const char* path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("connect");
    return fd;
}

void sendHello(int fd) {
    if (::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(hello.size()))
        fail("send");
}

// True when a whole reply arrives, false when the helper closes the connection first.
bool readReply(int fd) {
    char c;
    ssize_t n;
    while ((n = ::recv(fd, &c, 1, 0)) == 1)
        if (c == '\0') return true;
    return false;
}

bool readableWithin(int fd, int milliseconds) {
    pollfd watched{fd, POLLIN, 0};
    return ::poll(&watched, 1, milliseconds) == 1;
}

int pass(const char* socketPath, const char* unsignedCopy) {
    int connection = connectTo(socketPath);
    sendHello(connection);
    if (!readReply(connection)) {
        std::cout << "not admitted\n";
        return 4;
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) fail("socketpair");
    pid_t child = ::fork();
    if (child < 0) fail("fork");
    if (child == 0) {
        ::close(pair[0]);
        ::close(connection);
        std::string fd = std::to_string(pair[1]);
        ::execl(unsignedCopy, unsignedCopy, "receive", fd.c_str(), static_cast<char*>(nullptr));
        fail("exec");
    }
    ::close(pair[1]);
    char byte = 'c';
    iovec vector{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &connection, sizeof connection);
    if (::sendmsg(pair[0], &message, 0) != 1) fail("sendmsg");
    // Stays alive and connected while the other process uses the connection.
    int status = 0;
    if (::waitpid(child, &status, 0) != child) fail("waitpid");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 5;
}

int receive(int channel) {
    char byte;
    iovec vector{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (::recvmsg(channel, &message, 0) != 1) fail("recvmsg");
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    if (!header || header->cmsg_type != SCM_RIGHTS) fail("no descriptor");
    int connection;
    std::memcpy(&connection, CMSG_DATA(header), sizeof connection);
    sendHello(connection);
    bool answered = readReply(connection);
    std::cout << (answered ? "answered\n" : "closed\n");
    return answered ? 1 : 0;
}

int hold(const char* socketPath, int count) {
    // One after the other, as a client that opens connections over time would.
    std::vector<int> connections;
    for (int i = 0; i < count; ++i) {
        connections.push_back(connectTo(socketPath));
        sendHello(connections.back());
        if (i + 1 < count && !readReply(connections.back())) {
            std::cout << "connection " << i + 1 << " closed\n";
            return 4;
        }
    }
    const int last = connections.back();
    // A helper would answer a hello within milliseconds; a second without one means it waits.
    std::cout << "held " << count - 1 << ", last " << (readableWithin(last, 1000) ? "answered" : "waiting")
              << std::endl;
    std::string line;
    std::getline(std::cin, line);
    ::close(connections.front());
    bool served = readableWithin(last, 60000) && readReply(last);
    std::cout << (served ? "last served" : "last not served") << std::endl;
    return served ? 0 : 1;
}

} // namespace

// Reads frames from a connection, buffered.
class Frames {
  public:
    explicit Frames(int fd) : fd_(fd) {}
    // The next frame, or nothing once the connection has ended; `waitMilliseconds` bounds
    // the wait for each read (-1: no bound), and a wait that runs out gives "<silent>".
    std::optional<std::string> next(int waitMilliseconds = -1) {
        for (;;) {
            if (auto end = buffer_.find('\0'); end != std::string::npos) {
                std::string frame = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return frame;
            }
            if (waitMilliseconds >= 0 && !readableWithin(fd_, waitMilliseconds)) return "<silent>";
            char chunk[65536];
            ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

  private:
    int fd_;
    std::string buffer_;
};

std::string newUUID() {
    static std::mt19937_64 random{std::random_device{}()};
    const uint64_t high = random(), low = random();
    char text[37];
    std::snprintf(text, sizeof text, "%08x-%04x-4%03x-a%03x-%012llx", static_cast<unsigned>(high >> 32),
                  static_cast<unsigned>((high >> 16) & 0xFFFF), static_cast<unsigned>(high & 0xFFF),
                  static_cast<unsigned>(low >> 52), static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFULL));
    return text;
}

std::string withNewID(const std::string& frame) {
    std::string text = frame;
    for (size_t at; (at = text.find("%ID%")) != std::string::npos;)
        text.replace(at, 4, newUUID());
    return text;
}

void printCounts(const std::map<std::string, long>& counts) {
    for (const auto& [text, count] : counts)
        std::cout << count << ' ' << text << '\n';
    std::cout << "end" << std::endl;
}

int flood(const char* socketPath, long count, const std::string& frame) {
    const int connection = connectTo(socketPath);
    Frames replies(connection);
    std::map<std::string, long> counts;
    long sent = 0, received = 0;
    while (received < count) {
        while (sent < count && sent - received < 64) {
            const std::string text = withNewID(frame) + '\0';
            if (::send(connection, text.data(), text.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(text.size()))
                break;
            ++sent;
        }
        auto reply = replies.next();
        if (!reply) {
            ++counts["closed after " + std::to_string(received)];
            break;
        }
        ++counts[*reply];
        ++received;
    }
    printCounts(counts);
    return 0;
}

std::string outcome(const std::optional<std::string>& reply) {
    if (!reply) return "closed";
    if (reply->rfind("{\"error\"", 0) == 0 || *reply == "<silent>") return *reply;
    return "answered";
}

int crowd(const char* socketPath, int count, long bytes) {
    std::vector<int> connections;
    std::map<std::string, long> counts;
    const std::string part(static_cast<size_t>(std::min(bytes, 1L << 20)), 'a');
    for (int i = 0; i < count; ++i) {
        const int connection = connectTo(socketPath);
        connections.push_back(connection);
        // A connection refused at once may be closed already: its reason is still there to read.
        [[maybe_unused]] auto sent = ::send(connection, hello.data(), hello.size(), MSG_NOSIGNAL);
        Frames replies(connection);
        std::string result = outcome(replies.next(5000));
        if (result == "answered" && bytes > 0) {
            long left = bytes;
            while (left > 0) {
                const size_t size = static_cast<size_t>(std::min<long>(left, static_cast<long>(part.size())));
                ssize_t n = ::send(connection, part.data(), size, MSG_NOSIGNAL);
                if (n <= 0) break;
                left -= n;
            }
            // A connection refused for its frame has its reason waiting.
            auto reply = replies.next(200);
            result = reply && *reply == "<silent>" ? "parked" : outcome(reply);
        }
        ++counts[result];
    }
    printCounts(counts);
    std::string line;
    std::getline(std::cin, line);
    for (int connection : connections)
        ::close(connection);
    return 0;
}

int talk(const char* socketPath) {
    int connection = -1;
    std::optional<Frames> replies;
    for (std::string line; std::getline(std::cin, line);) {
        if (connection < 0) {
            connection = connectTo(socketPath);
            replies.emplace(connection);
        }
        if (::send(connection, hello.data(), hello.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(hello.size())) {
            std::cout << "closed" << std::endl;
            continue;
        }
        std::cout << outcome(replies->next(10000)) << std::endl;
    }
    return 0;
}

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "pass" && argc == 4) return pass(argv[2], argv[3]);
    if (mode == "receive" && argc == 3) return receive(std::atoi(argv[2]));
    if (mode == "hold" && argc == 4) return hold(argv[2], std::atoi(argv[3]));
    if (mode == "flood" && argc == 5) return flood(argv[2], std::atol(argv[3]), argv[4]);
    if (mode == "crowd" && (argc == 4 || argc == 5))
        return crowd(argv[2], std::atoi(argv[3]), argc == 5 ? std::atol(argv[4]) : 0);
    if (mode == "talk" && argc == 3) return talk(argv[2]);
    std::cerr << "usage: peer_client pass SOCKET UNSIGNED_COPY | receive FD | hold SOCKET N | flood SOCKET N "
                 "FRAME | crowd SOCKET N [BYTES] | talk SOCKET\n";
    return 2;
}
