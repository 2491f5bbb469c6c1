#include "platform/transport/PeerCheckPool.h"

#include <algorithm>

namespace qen {

PeerCheckPool::PeerCheckPool(size_t threads) {
    for (size_t i = 0; i < threads; ++i)
        threads_.emplace_back([this] { work(); });
}

PeerCheckPool::~PeerCheckPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (auto& thread : threads_)
        thread.join();
}

void PeerCheckPool::submit(uid_t user, std::function<void()> check) {
    {
        std::lock_guard lock(mutex_);
        waiting_.emplace_back(user, std::move(check));
    }
    changed_.notify_one();
}

void PeerCheckPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        auto startable = waiting_.end();
        changed_.wait(lock, [&] {
            startable = std::find_if(waiting_.begin(), waiting_.end(),
                                     [&](const auto& job) { return !running_.count(job.first); });
            return stopping_ || startable != waiting_.end();
        });
        if (stopping_) return;
        auto [user, check] = std::move(*startable);
        waiting_.erase(startable);
        running_.insert(user);
        lock.unlock();
        check();
        lock.lock();
        running_.erase(user);
        // Another user's check, or this user's next one, may start now.
        changed_.notify_all();
    }
}

} // namespace qen
