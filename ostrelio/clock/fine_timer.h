// Short waits: the system timer's resolution while COM3 is open, and a
// sleep that is never shorter than asked.
#ifndef OSTRELIO_FINE_TIMER_H
#define OSTRELIO_FINE_TIMER_H

#include <chrono>

namespace ostrelio {

// While one is alive, sleeps and timed waits end within about a
// millisecond of their due time. Windows ticks every 15.6 ms unless a
// program asks for finer, which would stretch delay_ms(50) to 62 ms and a
// 15 ms pause to 31 ms; POSIX timers need nothing. Held by each backend
// for as long as the port is open.
class FineTimer {
public:
    FineTimer();
    // NOLINTNEXTLINE(performance-trivially-destructible): Windows' ends the period
    ~FineTimer();
    FineTimer(const FineTimer&) = delete;
    FineTimer& operator=(const FineTimer&) = delete;
};

// Returns after at least `span` (nothing for zero or less). POSIX:
// nanosleep. Windows: a high-resolution waitable timer where the system
// has one (Windows 10 1803 on), else a plain one, which ends on the next
// tick of the system timer; std::this_thread::sleep_for there truncates to
// whole milliseconds and returns at once below one, which would make a
// waiting loop spin.
void sleep_at_least(std::chrono::nanoseconds span);

}  // namespace ostrelio

#endif
