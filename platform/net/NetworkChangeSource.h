#pragma once
// What the DHCP guard watches: the kernel's link events (a link appears, goes,
// or changes state) and the network configuration store file. Each batch of
// changes becomes one call of `onChange` on `queue`; the caller debounces.
//
// Links: an rtnetlink socket subscribed to RTNLGRP_LINK, in the network namespace
// of the thread that constructs the source. An overrun of the socket's buffer is
// reported as a change too, since changes were lost.
// Store (unless the path is empty: a store that tells of its changes itself):
// inotify on the store's directory, filtered by the file's name, because a
// commit replaces the file by a rename and a watch on the file itself would stay
// on the old inode. The directory is created (0755) when it is missing, so a
// system without a store yet is watched from the start.
//
// One thread waits in poll() without a timeout: nothing runs unless the kernel
// reports something. Destroying the source stops the thread; a call of
// `onChange` already handed to `queue` may still run afterwards.

#include "platform/base/UniqueFd.h"
#include "platform/fs/Inotify.h"
#include "platform/net/NetlinkSocket.h"
#include "platform/transport/SerialQueue.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace qen {

class NetworkChangeSource {
  public:
    // Throws SystemError when the directory cannot be created or watched, and
    // NetlinkError when the link events cannot be subscribed to.
    NetworkChangeSource(const std::filesystem::path& storeFile, SerialQueue& queue,
                        std::function<void()> onChange);
    ~NetworkChangeSource();
    NetworkChangeSource(const NetworkChangeSource&) = delete;
    NetworkChangeSource& operator=(const NetworkChangeSource&) = delete;

  private:
    void run();
    // Whether any link event came; `broken` when the socket failed for good.
    bool drainLinkEvents(bool& broken);
    bool drainStoreEvents();

    std::string storeName_;
    NetlinkSocket links_;
    // Only when the store is a file.
    std::optional<Inotify> inotify_;
    UniqueFd stop_;
    SerialQueue& queue_;
    std::function<void()> onChange_;
    std::thread thread_;
};

} // namespace qen
