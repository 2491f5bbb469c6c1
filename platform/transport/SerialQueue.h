#pragma once
// A serial queue: the submitted tasks run one at a time, in the order they were
// submitted; delayed tasks run once their time has come.
//
// `async` tasks run on the queue's own thread. `sync` on an idle queue runs the task
// on the caller's thread instead, holding the queue meanwhile, as a serial dispatch
// queue does: a request then costs no hand-over to another thread and no wake-up to
// get its reply back. Whichever thread runs a task, no other task of the queue runs
// at the same time, tasks submitted meanwhile run after it in their order, and
// `isCurrent` is true inside it.
//
// All methods are thread-safe. `sync` from inside a task of the same queue runs the
// task inline (a serial queue waiting for itself would never wake up).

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
    // True on the thread that runs a task of this queue, for the time of that task.
    bool isCurrent() const;

    void async(Task task);
    void asyncAfter(Clock::duration delay, Task task);

    // Runs `f` on the queue and returns its result (or rethrows its exception).
    template <typename F> auto sync(F&& f) -> std::invoke_result_t<F> {
        using R = std::invoke_result_t<F>;
        if (isCurrent()) return f();
        if (tryHold()) {
            Holding holding(*this);
            return f();
        }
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

    // Marks the calling thread as running a task of `queue` for its lifetime; the
    // marks of one thread form a stack, so a task of one queue may `sync` onto another.
    class Running {
      public:
        explicit Running(const SerialQueue& queue);
        ~Running();
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;
        static bool includes(const SerialQueue& queue);

      private:
        const SerialQueue& queue_;
        const Running* outer_;
    };

    // The caller's hold of an idle queue (see tryHold), released when it ends.
    class Holding {
      public:
        explicit Holding(SerialQueue& queue) : queue_(queue), running_(queue) {}
        ~Holding() { queue_.release(); }
        Holding(const Holding&) = delete;
        Holding& operator=(const Holding&) = delete;

      private:
        SerialQueue& queue_;
        Running running_;
    };

    // Takes the queue for the caller when nothing runs, nothing waits and no delayed
    // task is due; the queue's thread then runs nothing until `release`.
    bool tryHold();
    void release();
    void run();

    std::string label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> ready_;
    std::priority_queue<Delayed, std::vector<Delayed>, std::greater<>> delayed_;
    uint64_t nextOrder_ = 0;
    bool busy_ = false; // a task runs, on the queue's thread or on a caller's
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace qen
