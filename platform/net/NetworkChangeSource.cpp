#include "platform/net/NetworkChangeSource.h"

#include "platform/base/SystemError.h"
#include "platform/fs/Files.h"
#include "platform/net/NetlinkLinks.h"

#include <linux/rtnetlink.h>
#include <netlink/errno.h>
#include <netlink/netlink.h>
#include <netlink/socket.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/socket.h>

namespace qen {

namespace {

constexpr std::uint32_t directoryEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE |
                                          IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// Events that concern the directory itself, or a queue that lost events: whatever
// the store is now, it may have changed.
constexpr std::uint32_t anyChange = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_Q_OVERFLOW;

} // namespace

NetworkChangeSource::NetworkChangeSource(const std::filesystem::path& storeFile, SerialQueue& queue,
                                         std::function<void()> onChange)
    : storeName_(storeFile.filename().string()), queue_(queue), onChange_(std::move(onChange)) {
    links_ = connectRouteSocket("link events");
    // Notifications carry sequence numbers of their own, not answers to requests of ours.
    nl_socket_disable_seq_check(links_.get());
    checkNetlink(nl_socket_add_membership(links_.get(), RTNLGRP_LINK), "link events");
    checkNetlink(nl_socket_set_nonblocking(links_.get()), "link events");

    if (!storeFile.empty()) {
        const std::filesystem::path directory = storeFile.parent_path();
        files::ensureDirectory(directory, 0755);
        inotify_.emplace().watch(directory, directoryEvents);
    }
    stop_.reset(checkSyscall("eventfd", ::eventfd(0, EFD_CLOEXEC)));
    thread_ = std::thread([this] { run(); });
}

NetworkChangeSource::~NetworkChangeSource() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(stop_.get(), &one, sizeof one);
    if (thread_.joinable()) thread_.join();
}

void NetworkChangeSource::run() {
    pollfd fds[3] = {{stop_.get(), POLLIN, 0},
                     {nl_socket_get_fd(links_.get()), POLLIN, 0},
                     {inotify_ ? inotify_->fd() : -1, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents) return;
        bool changed = false;
        if (fds[1].revents) {
            bool broken = false;
            changed |= drainLinkEvents(broken);
            // A socket that fails for good would wake poll() for ever; it is dropped.
            if (broken || (fds[1].revents & (POLLHUP | POLLNVAL))) fds[1].fd = -1;
        }
        if (fds[2].revents) changed |= drainStoreEvents();
        if (changed) queue_.async(onChange_);
    }
}

bool NetworkChangeSource::drainLinkEvents(bool& broken) {
    const int fd = nl_socket_get_fd(links_.get());
    alignas(nlmsghdr) char buffer[8192];
    bool changed = false;
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            // Only link messages arrive on this group; which link it was does not matter.
            changed = true;
            continue;
        }
        if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) return changed;
        if (errno == EINTR) continue;
        // The kernel dropped messages that did not fit: something changed.
        if (errno == ENOBUFS) {
            changed = true;
            continue;
        }
        broken = true;
        return changed;
    }
}

bool NetworkChangeSource::drainStoreEvents() {
    bool changed = false;
    inotify_->drain([&](std::uint32_t mask, std::string_view name) {
        if ((mask & anyChange) || (!name.empty() && name == storeName_)) changed = true;
    });
    return changed;
}

} // namespace qen
