// The board clock behind timer_nowtime. A replay without its recorded
// timing moves it forward over a wait that nothing can end, so a reply the
// recording never got is given up at once instead of after a real second.
#ifndef OSTRELIO_BOARD_CLOCK_H
#define OSTRELIO_BOARD_CLOCK_H

#include <cstdint>

namespace ostrelio {

void skip_board_clock(std::uint32_t milliseconds);

// The platform's monotonic milliseconds, truncated to 32 bits
// (clock_posix.cpp, clock_win32.cpp); timer_nowtime adds what was skipped.
std::uint32_t monotonic_ms();

}  // namespace ostrelio

#endif
