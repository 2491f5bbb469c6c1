#include "platform/transport/FileWatch.h"

#include "platform/base/SystemError.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>

namespace qen {

FileWatch::FileWatch(const std::filesystem::path& path, SerialQueue& queue, std::function<void()> onChange)
    : queue_(queue), onChange_(std::move(onChange)) {
    inotify_.reset(checkSyscall("inotify_init1", ::inotify_init1(IN_CLOEXEC)));
    checkSyscall("inotify_add_watch",
                 ::inotify_add_watch(inotify_.get(), path.c_str(),
                                     IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF));
    stop_.reset(checkSyscall("eventfd", ::eventfd(0, EFD_CLOEXEC)));
    thread_ = std::thread([this] { run(); });
}

FileWatch::~FileWatch() {
    uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(stop_.get(), &one, sizeof one);
    if (thread_.joinable()) thread_.join();
}

void FileWatch::run() {
    pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        ssize_t n = ::read(inotify_.get(), buffer, sizeof buffer);
        if (n <= 0) continue;
        bool relevant = false;
        for (char* p = buffer; p < buffer + n;) {
            auto* event = reinterpret_cast<inotify_event*>(p);
            if (event->mask & (IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF))
                relevant = true;
            p += sizeof(inotify_event) + event->len;
        }
        if (relevant) queue_.async(onChange_);
    }
}

} // namespace qen
