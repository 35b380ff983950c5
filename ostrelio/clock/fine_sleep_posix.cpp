#include <thread>

#include "clock/fine_sleep.h"
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace ostrelio {

void sleep_at_least(std::chrono::nanoseconds span) {
    if (span.count() > 0) std::this_thread::sleep_for(span);
}

void fine_sleep_until(SteadyTime until) {
#ifdef __linux__
    // The slack (50 us by default) would be added to every wait; it is a
    // setting of the calling thread, lowered for this one sleep and put
    // back, so the caller keeps whatever it had chosen. 0 would mean "back
    // to the default", hence 1 ns.
    const int slack_ns = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    const bool lowered = slack_ns > 1 && prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0) == 0;
    std::this_thread::sleep_until(until);
    if (lowered) (void)prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack_ns), 0, 0, 0);
#else
    std::this_thread::sleep_until(until);
#endif
}

}  // namespace ostrelio
