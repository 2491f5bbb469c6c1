#pragma once
// Test support: notices every open of one file by anyone, through inotify. An open of a
// device node or a FIFO is itself the harm the helper must not do (a driver's open runs,
// a FIFO's writer is released), so the test watches for the open, not for a read.
// A pin with O_PATH is no open in this sense and raises no event.

#include "platform/base/UniqueFd.h"

#include <filesystem>
#include <stdexcept>
#include <sys/inotify.h>
#include <unistd.h>

namespace qen::testing {

class OpenWatch {
  public:
    explicit OpenWatch(const std::filesystem::path& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (!fd_ || ::inotify_add_watch(fd_.get(), path.c_str(), IN_OPEN | IN_ACCESS) < 0)
            throw std::runtime_error("cannot watch " + path.string());
    }

    // Whether the file was opened (or read) since the watch began or the last call.
    bool opened() {
        alignas(inotify_event) char buffer[4096];
        bool any = false;
        while (::read(fd_.get(), buffer, sizeof buffer) > 0)
            any = true; // only open and access events are asked for
        return any;
    }

  private:
    UniqueFd fd_;
};

} // namespace qen::testing
