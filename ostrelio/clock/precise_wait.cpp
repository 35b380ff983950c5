#include "clock/precise_wait.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace ostrelio {
namespace {

using std::chrono::microseconds;
using std::chrono::nanoseconds;

// Before the first sleep: a little more than a quiet host's lateness.
constexpr nanoseconds kFirstMargin = microseconds(100);
// Beyond this the host is too loaded for watching the clock to help; a
// longer margin would only burn the CPU the host is short of.
constexpr nanoseconds kMaxMargin = microseconds(300);
// Kept above the lateness seen, for the jitter between wake-ups.
constexpr nanoseconds kHeadroom = microseconds(10);

}  // namespace

WaitClock system_wait_clock() { return {std::chrono::steady_clock::now, fine_sleep_until}; }

PreciseWaiter::PreciseWaiter(WaitClock clock) : clock_(std::move(clock)), margin_(kFirstMargin) {
    recent_.fill(kFirstMargin - kHeadroom);
}

void PreciseWaiter::wait_until(SteadyTime until) {
    SteadyTime now = clock_.now();
    const SteadyTime wake = until - margin_;
    if (now < wake) {
        clock_.sleep_until(wake);
        now = clock_.now();
        learn(now - wake);
    }
    while (now < until) now = clock_.now();
}

void PreciseWaiter::learn(nanoseconds lateness) {
    recent_[next_] = lateness;
    next_ = (next_ + 1) % recent_.size();
    // The margin covers all but the latest of the recent wake-ups: one
    // outlier (the host busy for a moment) does not keep the clock watched
    // for the waits after it, while a host that is often slow is followed.
    Recent sorted = recent_;
    std::nth_element(sorted.begin(), sorted.begin() + 1, sorted.end(), std::greater<>());
    margin_ = std::clamp(sorted[1] + kHeadroom, kHeadroom, kMaxMargin);
}

}  // namespace ostrelio
