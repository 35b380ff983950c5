// The line as com3.cpp knows it, for oline_info (line_info.cpp).
#ifndef OSTRELIO_LINE_STATE_H
#define OSTRELIO_LINE_STATE_H

#include <cstdint>

namespace ostrelio {

struct LineState {
    int kind = 0;
    int latency_timer_ms = 0;
    std::int64_t round_trip_us = -1;
    std::int64_t worst_round_trip_us = -1;
    int echo_wait_ms = 0;
    bool suspect = false;
};

// False when COM3 is not open.
bool line_state(LineState* state);

}  // namespace ostrelio

#endif
