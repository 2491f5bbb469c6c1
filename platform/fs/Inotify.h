#pragma once
// One inotify instance: the watches added to it, and its events read without blocking.
// FileWatch and NetworkChangeSource each wait on fd() in their own poll loop and read
// what came with drain.

#include "platform/base/UniqueFd.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

namespace qen {

class Inotify {
  public:
    // Throws SystemError when the kernel gives no instance.
    Inotify();

    // Adds a watch of `path` for the events in `mask`. Throws SystemError.
    void watch(const std::filesystem::path& path, std::uint32_t mask);

    int fd() const { return fd_.get(); }

    // Calls `each` with the mask and the name (empty for the watched path itself) of every
    // event queued now, in order; returns when none is left or the read fails.
    void drain(const std::function<void(std::uint32_t mask, std::string_view name)>& each);

  private:
    UniqueFd fd_;
};

} // namespace qen
