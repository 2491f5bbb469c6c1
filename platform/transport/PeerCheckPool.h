#pragma once
// Threads for the peer checks, so that reading and hashing one peer's executable never
// holds up the transport thread and the other clients. At most `threads` checks run at
// once, and at most one per user: a user who connects in a loop waits for their own
// checks and leaves the other threads to everyone else.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <sys/types.h>
#include <thread>
#include <utility>
#include <vector>

namespace qen {

class PeerCheckPool {
  public:
    explicit PeerCheckPool(size_t threads);
    // Waits for the checks that are running; drops those that have not started.
    ~PeerCheckPool();
    PeerCheckPool(const PeerCheckPool&) = delete;
    PeerCheckPool& operator=(const PeerCheckPool&) = delete;

    void submit(uid_t user, std::function<void()> check);

  private:
    void work();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<uid_t, std::function<void()>>> waiting_;
    std::set<uid_t> running_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace qen
