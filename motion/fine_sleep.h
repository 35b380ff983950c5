// A sleep that ends close to its due time without watching the clock:
// the thread's timer slack lowered on Linux, a high-resolution waitable
// timer on Windows.
#ifndef HALVO4_MOTION_FINE_SLEEP_H
#define HALVO4_MOTION_FINE_SLEEP_H

#include <chrono>

namespace halvo::motion {

// Returns at or after until; at once when it has passed.
void fine_sleep_until(std::chrono::steady_clock::time_point until);

}  // namespace halvo::motion

#endif
