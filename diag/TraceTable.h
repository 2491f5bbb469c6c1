#pragma once
// The traceroutes of this run, shared by the runner and its trace threads: how many run
// and for whom (the budgets), and which have been asked to stop. Only IDs of traces
// started in this run are kept, the running ones and the last `rememberedEnded` that
// ended, so no number of stopJob requests can make it grow.
//
// Thread safety: every method may be called from any thread; one lock, held only for
// one look-up or change.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <unordered_map>

namespace qen {

class TraceTable {
  public:
    // Each running trace is a thread and two descriptors of the helper's.
    static constexpr size_t runningPerUser = 8;
    static constexpr size_t runningInAll = 16;
    static constexpr size_t rememberedEnded = 1024;

    // Counts a trace of `user` as running; false, with nothing counted, when that would
    // pass the user's budget or the budget of all users.
    bool start(const std::string& id, uid_t user);
    // The trace that `start` counted has ended.
    void end(const std::string& id, uid_t user);

    // One counted trace, ended when this goes (moved into the trace's thread).
    class Running {
      public:
        Running(std::shared_ptr<TraceTable> table, std::string id, uid_t user)
            : table_(std::move(table)), id_(std::move(id)), user_(user) {}
        Running(Running&&) = default;
        Running& operator=(Running&&) = delete;
        ~Running() {
            if (table_) table_->end(id_, user_);
        }
        bool cancelled() const { return table_->cancelled(id_); }

      private:
        std::shared_ptr<TraceTable> table_;
        std::string id_;
        uid_t user_;
    };

    // Marks `id` as cancelled when a trace with it runs or ran in this run; else nothing.
    void cancel(const std::string& id);
    bool cancelled(const std::string& id) const;

    size_t running() const;
    // IDs kept, running or ended.
    size_t known() const;

  private:
    struct Entry {
        size_t running = 0;
        bool cancelled = false;
    };

    mutable std::mutex lock_;
    std::unordered_map<std::string, Entry> entries_;
    std::deque<std::string> ended_; // oldest first
    std::unordered_map<uid_t, size_t> runningPerUser_;
    size_t running_ = 0;
};

} // namespace qen
