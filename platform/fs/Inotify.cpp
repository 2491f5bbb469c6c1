#include "platform/fs/Inotify.h"

#include "platform/base/SystemError.h"

#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace qen {

Inotify::Inotify() {
    fd_.reset(checkSyscall("inotify_init1", ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)));
}

void Inotify::watch(const std::filesystem::path& path, std::uint32_t mask) {
    checkSyscall("inotify_add_watch", ::inotify_add_watch(fd_.get(), path.c_str(), mask));
}

void Inotify::drain(const std::function<void(std::uint32_t mask, std::string_view name)>& each) {
    // Large enough for one event with the longest name, so a read never fails with EINVAL.
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        for (const char* p = buffer; p < buffer + n;) {
            inotify_event event;
            std::memcpy(&event, p, sizeof event);
            const char* name = p + sizeof(inotify_event);
            each(event.mask, std::string_view(name, ::strnlen(name, event.len)));
            p += sizeof(inotify_event) + event.len;
        }
    }
}

} // namespace qen
