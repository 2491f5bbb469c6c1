#pragma once
// Test support: notices files written into one directory, through inotify, so a test
// can act at the moment another process reaches a step (a record written, a profile
// saved) instead of polling and missing it. Events that arrive before the test asks
// are kept by the kernel, so the watch is made before the other process starts.

#include "platform/base/UniqueFd.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>

namespace qen::testing {

class DirectoryWatch {
  public:
    explicit DirectoryWatch(const std::filesystem::path& directory)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        // An atomic replacement is a rename into the directory; a plain write ends with a close.
        if (!fd_ || ::inotify_add_watch(fd_.get(), directory.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0)
            throw std::runtime_error("cannot watch " + directory.string());
    }

    // Waits until a file is written whose name `wanted` accepts (it may read the file, too);
    // false when `limit` passes first.
    bool waitFor(const std::function<bool(const std::string& name)>& wanted,
                 std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            alignas(inotify_event) char buffer[4096];
            ssize_t length = ::read(fd_.get(), buffer, sizeof buffer);
            for (ssize_t offset = 0; offset < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                if (event->len > 0 && wanted(event->name)) return true;
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
            if (length > 0) continue;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd ready{fd_.get(), POLLIN, 0};
            ::poll(&ready, 1, static_cast<int>(left.count()));
        }
    }

  private:
    UniqueFd fd_;
};

} // namespace qen::testing
