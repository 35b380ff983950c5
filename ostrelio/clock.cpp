// Board clock, delay and model selection.
#include <chrono>
#include <thread>

#include "board_clock.h"
#include "board_model.h"
#include "ostrelio.h"

namespace ostrelio {
namespace {
int g_board_model = 0;
std::uint32_t g_skipped_ms = 0;
}  // namespace
int board_model() { return g_board_model; }
void skip_board_clock(std::uint32_t milliseconds) { g_skipped_ms += milliseconds; }
}  // namespace ostrelio

extern "C" {

// A monotonic millisecond count; callers take differences modulo 2^32, so
// the truncation to 32 bits is the wrap-around of a free-running counter.
uint32_t timer_nowtime(void) {
    using namespace std::chrono;
    const auto now = duration_cast<milliseconds>(steady_clock::now().time_since_epoch());
    return static_cast<uint32_t>(now.count()) + ostrelio::g_skipped_ms;
}

void delay_ms(uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// The board model only matters to board-specific pin muxing, which a PC
// does not have; it is recorded for the programs that ask.
int ostrelio_SetOstrelVer(int32_t board_model) {
    ostrelio::g_board_model = board_model;
    return 1;
}

}  // extern "C"
