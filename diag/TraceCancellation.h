#pragma once
// The IDs that stopJob has named, shared by the traceroute runner and its trace
// threads. Entries are never removed, so a later trace with a stopped ID stops at once.

#include <mutex>
#include <set>
#include <string>

namespace qen {

class TraceCancellation {
  public:
    void insert(const std::string& id);
    bool contains(const std::string& id) const;

  private:
    mutable std::mutex lock_; // held only for one insertion or look-up
    std::set<std::string> cancelled_;
};

} // namespace qen
