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

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <poll.h>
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

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "pass" && argc == 4) return pass(argv[2], argv[3]);
    if (mode == "receive" && argc == 3) return receive(std::atoi(argv[2]));
    if (mode == "hold" && argc == 4) return hold(argv[2], std::atoi(argv[3]));
    std::cerr << "usage: peer_client pass SOCKET UNSIGNED_COPY | receive FD | hold SOCKET N\n";
    return 2;
}
