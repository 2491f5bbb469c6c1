#pragma once
// Watches one file for writes, attribute changes, deletion and moves (inotify)
// and reports each event by calling `onChange` on `queue`.
//
// The watch holds the inode it was given: a file replaced by a rename shows up
// as an attribute change of the old inode (its link count drops).

#include "platform/base/UniqueFd.h"
#include "platform/fs/Inotify.h"
#include "platform/transport/SerialQueue.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

namespace qen {

class FileWatch {
  public:
    // Throws SystemError when the file cannot be watched.
    FileWatch(const std::filesystem::path& path, SerialQueue& queue, std::function<void()> onChange);
    ~FileWatch();
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

  private:
    void run();

    Inotify inotify_;
    UniqueFd stop_;
    SerialQueue& queue_;
    std::function<void()> onChange_;
    std::thread thread_;
};

} // namespace qen
