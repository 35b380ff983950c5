// The board clock: the platform's monotonic milliseconds, moved on by what
// a replay skipped.
#include "clock/board_clock.h"

#include "ostrelio.h"

namespace ostrelio {
namespace {
std::uint32_t g_skipped_ms = 0;
}
void skip_board_clock(std::uint32_t milliseconds) { g_skipped_ms += milliseconds; }
}  // namespace ostrelio

// Callers take differences modulo 2^32, so the truncation to 32 bits is the
// wrap-around of a free-running counter.
extern "C" uint32_t timer_nowtime(void) {
    return ostrelio::monotonic_ms() + ostrelio::g_skipped_ms;
}
