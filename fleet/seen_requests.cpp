#include "seen_requests.h"

namespace fleet {

SeenRequests::Admit SeenRequests::admit(const std::string& id, double expires_ms, double now_ms) {
    forget_expired(now_ms);
    if (expiry_.count(id)) return Admit::duplicate;
    if (expiry_.size() >= limit_) return Admit::full;
    expiry_.emplace(id, expires_ms);
    by_expiry_.emplace(expires_ms, id);
    return Admit::fresh;
}

void SeenRequests::forget_expired(double now_ms) {
    // An id is kept through its expiry's own millisecond: a delivery at
    // exactly expires_ms is refused as expired, never taken as new.
    while (!by_expiry_.empty() && by_expiry_.begin()->first < now_ms) {
        expiry_.erase(by_expiry_.begin()->second);
        by_expiry_.erase(by_expiry_.begin());
    }
}

}  // namespace fleet
