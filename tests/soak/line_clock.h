// The soak run's hold on time and on the line. The soak's executable defines
// the board calls named in line_clock.cpp, so libhalvo4_COM3 reaches them
// first; each hands on to libOstrelIO's own. Only the clock is the soak's:
// the real steady clock, plus the waits the soak has skipped.
//
// A reply the soak knows will come short or not at all (it set the faults)
// would make the library wait out its one-second reply timeout; once the
// line has been quiet for a while after the request, the clock jumps past
// that timeout instead. Every other wait runs on real time, so a reply that
// is merely late still counts.
#ifndef HALVO_TESTS_SOAK_LINE_CLOCK_H
#define HALVO_TESTS_SOAK_LINE_CLOCK_H

#include <functional>

namespace soak {

struct LineWatch {
    // Called for every request sent (each com3_Send of the library is one
    // request); true when its reply is known to come short or not at all.
    std::function<bool()> on_request;
    // How long the line must be quiet before such a wait is skipped.
    int quiet_ms = 20;
};

LineWatch& line_watch();

}  // namespace soak

#endif
