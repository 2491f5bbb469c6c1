#include "platform/transport/FileWatch.h"

#include "platform/base/SystemError.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>

namespace qen {

namespace {
constexpr std::uint32_t watchedEvents =
    IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;
} // namespace

FileWatch::FileWatch(const std::filesystem::path& path, SerialQueue& queue, std::function<void()> onChange)
    : queue_(queue), onChange_(std::move(onChange)) {
    inotify_.watch(path, watchedEvents);
    stop_.reset(checkSyscall("eventfd", ::eventfd(0, EFD_CLOEXEC)));
    thread_ = std::thread([this] { run(); });
}

FileWatch::~FileWatch() {
    uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(stop_.get(), &one, sizeof one);
    if (thread_.joinable()) thread_.join();
}

void FileWatch::run() {
    pollfd fds[2] = {{inotify_.fd(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        bool relevant = false;
        inotify_.drain(
            [&](std::uint32_t mask, std::string_view) { relevant |= (mask & watchedEvents) != 0; });
        if (relevant) queue_.async(onChange_);
    }
}

} // namespace qen
