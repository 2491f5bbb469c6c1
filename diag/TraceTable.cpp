#include "diag/TraceTable.h"

namespace qen {

bool TraceTable::start(const std::string& id, uid_t user) {
    std::lock_guard guard(lock_);
    auto known = runningPerUser_.find(user);
    const size_t ofUser = known == runningPerUser_.end() ? 0 : known->second;
    if (ofUser >= runningPerUser || running_ >= runningInAll) return false;
    ++runningPerUser_[user];
    ++running_;
    ++entries_[id].running;
    return true;
}

void TraceTable::end(const std::string& id, uid_t user) {
    std::lock_guard guard(lock_);
    if (auto known = runningPerUser_.find(user); known != runningPerUser_.end() && --known->second == 0)
        runningPerUser_.erase(known);
    --running_;
    auto entry = entries_.find(id);
    if (entry == entries_.end() || --entry->second.running > 0) return;
    ended_.push_back(id);
    while (ended_.size() > rememberedEnded) {
        // An ID started again since it was queued is running and stays.
        if (auto old = entries_.find(ended_.front()); old != entries_.end() && old->second.running == 0)
            entries_.erase(old);
        ended_.pop_front();
    }
}

void TraceTable::cancel(const std::string& id) {
    std::lock_guard guard(lock_);
    if (auto entry = entries_.find(id); entry != entries_.end()) entry->second.cancelled = true;
}

bool TraceTable::cancelled(const std::string& id) const {
    std::lock_guard guard(lock_);
    auto entry = entries_.find(id);
    return entry != entries_.end() && entry->second.cancelled;
}

size_t TraceTable::running() const {
    std::lock_guard guard(lock_);
    return running_;
}

size_t TraceTable::known() const {
    std::lock_guard guard(lock_);
    return entries_.size();
}

} // namespace qen
