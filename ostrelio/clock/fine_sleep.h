// Sleeps that end close to their due time without watching the clock, for
// the board layer's waits and the motion engine's frames alike: built once
// into the ostrelio_clock static library that both link.
#ifndef OSTRELIO_FINE_SLEEP_H
#define OSTRELIO_FINE_SLEEP_H

#include <chrono>

namespace ostrelio {

using SteadyTime = std::chrono::steady_clock::time_point;

// Returns after at least `span` (nothing for zero or less). POSIX:
// nanosleep. Windows: a high-resolution waitable timer where the system
// has one (Windows 10 1803 on), else a plain one, which ends on the next
// tick of the system timer; std::this_thread::sleep_for there truncates to
// whole milliseconds and returns at once below one, which would make a
// waiting loop spin. Any thread: each has a timer of its own.
void sleep_at_least(std::chrono::nanoseconds span);

// Returns at or after `until`, at once when it has passed. On Linux the
// calling thread's timer slack is made as fine as the OS allows for the
// sleep and put back afterwards; elsewhere sleep_at_least.
void fine_sleep_until(SteadyTime until);

}  // namespace ostrelio

#endif
