// Short waits: the system timer's resolution while COM3 is open (the
// sleeps themselves are fine_sleep.h's).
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

}  // namespace ostrelio

#endif
