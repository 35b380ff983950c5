// Waiting for a moment that matters to the microsecond: the last byte of a
// paced reply, the moment the caller's exchange is done. An OS sleep ends
// late, by the thread's timer slack (50 us by default on Linux) and by the
// wake-up itself, and that lateness would be added to every exchange. The
// waiter asks the OS to wake it a margin early and watches the clock for
// the rest. The margin follows how late its recent sleeps ended, so the
// watching stays short; a wait that is far off is slept, not watched.
#ifndef OSTRELIO_PRECISE_WAIT_H
#define OSTRELIO_PRECISE_WAIT_H

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>

#include "clock/fine_sleep.h"

namespace ostrelio {

// The OS side of a wait: the real one by default, a fake in tests.
struct WaitClock {
    std::function<SteadyTime()> now;
    std::function<void(SteadyTime)> sleep_until;
};

// The steady clock and fine_sleep_until.
WaitClock system_wait_clock();

class PreciseWaiter {
public:
    explicit PreciseWaiter(WaitClock clock = system_wait_clock());

    // Returns once `until` has passed, within a clock read after it unless
    // the OS woke the thread later than that.
    void wait_until(SteadyTime until);

    // How long before a deadline the next sleep will end.
    std::chrono::nanoseconds margin() const { return margin_; }

private:
    using Recent = std::array<std::chrono::nanoseconds, 32>;  // how late recent sleeps ended

    void learn(std::chrono::nanoseconds lateness);

    WaitClock clock_;
    std::chrono::nanoseconds margin_;
    Recent recent_;
    std::size_t next_ = 0;
};

}  // namespace ostrelio

#endif
