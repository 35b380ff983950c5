#include <thread>

#include "fine_sleep.h"
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace halvo::motion {

void fine_sleep_until(std::chrono::steady_clock::time_point until) {
    if (until <= std::chrono::steady_clock::now()) return;
#ifdef __linux__
    // The slack (50 us by default) would be added to every frame's start;
    // it is the calling thread's setting, so it is put back after. 0 would
    // mean "the default", hence 1 ns.
    const int slack_ns = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    const bool lowered = slack_ns > 1 && prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0) == 0;
    std::this_thread::sleep_until(until);
    if (lowered) (void)prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack_ns), 0, 0, 0);
#else
    std::this_thread::sleep_until(until);
#endif
}

}  // namespace halvo::motion
