#include "platform/transport/SerialQueue.h"

#include <pthread.h>

namespace qen {

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)) {
    thread_ = std::thread([this] { run(); });
    // The kernel keeps at most 15 characters of a thread name; the tail is the telling part.
    std::string name = label_.size() > 15 ? label_.substr(label_.size() - 15) : label_;
    pthread_setname_np(thread_.native_handle(), name.c_str());
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) {
        if (isCurrent())
            thread_.detach();
        else
            thread_.join();
    }
}

void SerialQueue::async(Task task) {
    {
        std::lock_guard lock(mutex_);
        ready_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void SerialQueue::asyncAfter(Clock::duration delay, Task task) {
    {
        std::lock_guard lock(mutex_);
        delayed_.push(Delayed{Clock::now() + delay, nextOrder_++, std::move(task)});
    }
    wake_.notify_one();
}

void SerialQueue::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        while (!delayed_.empty() && delayed_.top().due <= Clock::now()) {
            ready_.push_back(std::move(const_cast<Delayed&>(delayed_.top()).task));
            delayed_.pop();
        }
        if (!ready_.empty()) {
            Task task = std::move(ready_.front());
            ready_.pop_front();
            lock.unlock();
            task();
            lock.lock();
            continue;
        }
        if (stopping_) return;
        if (delayed_.empty())
            wake_.wait(lock);
        else
            wake_.wait_until(lock, delayed_.top().due);
    }
}

} // namespace qen
