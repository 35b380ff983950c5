// The board clock behind timer_nowtime. A replay without its recorded
// timing moves it forward over a wait that nothing can end, so a reply the
// recording never got is given up at once instead of after a real second.
#ifndef OSTRELIO_BOARD_CLOCK_H
#define OSTRELIO_BOARD_CLOCK_H

#include <cstdint>

namespace ostrelio {

void skip_board_clock(std::uint32_t milliseconds);

}  // namespace ostrelio

#endif
