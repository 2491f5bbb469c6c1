#pragma once
// A serial queue: one thread runs the submitted tasks one at a time, in the order
// they were submitted; delayed tasks run once their time has come.
//
// All methods are thread-safe. `sync` from the queue's own thread runs the task
// inline (a serial queue waiting for itself would never wake up).

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace qen {

class SerialQueue {
  public:
    using Task = std::function<void()>;
    using Clock = std::chrono::steady_clock;

    explicit SerialQueue(std::string label);
    // Runs what is already queued (not the delayed tasks), then stops the thread.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }
    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

    void async(Task task);
    void asyncAfter(Clock::duration delay, Task task);

    // Runs `f` on the queue and returns its result (or rethrows its exception).
    template <typename F> auto sync(F&& f) -> std::invoke_result_t<F> {
        using R = std::invoke_result_t<F>;
        if (isCurrent()) return f();
        std::packaged_task<R()> task(std::forward<F>(f));
        auto future = task.get_future();
        async([&task] { task(); });
        return future.get();
    }

  private:
    struct Delayed {
        Clock::time_point due;
        uint64_t order;
        Task task;
        bool operator>(const Delayed& other) const {
            return due != other.due ? due > other.due : order > other.order;
        }
    };

    void run();

    std::string label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> ready_;
    std::priority_queue<Delayed, std::vector<Delayed>, std::greater<>> delayed_;
    uint64_t nextOrder_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace qen
