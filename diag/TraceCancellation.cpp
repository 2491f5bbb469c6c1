#include "diag/TraceCancellation.h"

namespace qen {

void TraceCancellation::insert(const std::string& id) {
    std::lock_guard guard(lock_);
    cancelled_.insert(id);
}

bool TraceCancellation::contains(const std::string& id) const {
    std::lock_guard guard(lock_);
    return cancelled_.contains(id);
}

} // namespace qen
