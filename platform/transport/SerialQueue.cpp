#include "platform/transport/SerialQueue.h"

#include <pthread.h>

namespace qen {

namespace {
// The innermost task the calling thread runs, for `isCurrent`.
thread_local const void* innermostRunning = nullptr;
} // namespace

SerialQueue::Running::Running(const SerialQueue& queue)
    : queue_(queue), outer_(static_cast<const Running*>(innermostRunning)) {
    innermostRunning = this;
}

SerialQueue::Running::~Running() {
    innermostRunning = outer_;
}

bool SerialQueue::Running::includes(const SerialQueue& queue) {
    for (auto* mark = static_cast<const Running*>(innermostRunning); mark; mark = mark->outer_)
        if (&mark->queue_ == &queue) return true;
    return false;
}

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
        if (std::this_thread::get_id() == thread_.get_id())
            thread_.detach();
        else
            thread_.join();
    }
}

bool SerialQueue::isCurrent() const {
    return Running::includes(*this);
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

bool SerialQueue::tryHold() {
    std::lock_guard lock(mutex_);
    // A due delayed task counts as waiting: it was submitted to run before this one.
    const bool delayedDue = !delayed_.empty() && delayed_.top().due <= Clock::now();
    if (busy_ || !ready_.empty() || delayedDue || stopping_) return false;
    busy_ = true;
    return true;
}

void SerialQueue::release() {
    bool waiting = false;
    {
        std::lock_guard lock(mutex_);
        busy_ = false;
        waiting = !ready_.empty() || stopping_;
    }
    // What was submitted while the caller held the queue runs now, on the queue's thread.
    // Otherwise its thread sleeps on: a delayed task still wakes it when it falls due.
    if (waiting) wake_.notify_one();
}

void SerialQueue::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        while (!delayed_.empty() && delayed_.top().due <= Clock::now()) {
            ready_.push_back(std::move(const_cast<Delayed&>(delayed_.top()).task));
            delayed_.pop();
        }
        if (!ready_.empty() && !busy_) {
            Task task = std::move(ready_.front());
            ready_.pop_front();
            busy_ = true;
            lock.unlock();
            {
                Running running(*this);
                task();
            }
            lock.lock();
            busy_ = false;
            continue;
        }
        // A caller that holds the queue still uses it: the thread may end only after it.
        if (stopping_ && ready_.empty() && !busy_) return;
        if (delayed_.empty())
            wake_.wait(lock);
        else
            wake_.wait_until(lock, delayed_.top().due);
    }
}

} // namespace qen
