// Board clock, delay and model selection.
#include <chrono>
#include <thread>

#include "board_model.h"
#include "ostrelio.h"

namespace ostrelio {
namespace {
int g_board_model = 0;
}
int board_model() { return g_board_model; }
}  // namespace ostrelio

extern "C" {

// A monotonic millisecond count; callers take differences modulo 2^32, so
// the truncation to 32 bits is the wrap-around of a free-running counter.
uint32_t timer_nowtime(void) {
    using namespace std::chrono;
    const auto now = duration_cast<milliseconds>(steady_clock::now().time_since_epoch());
    return static_cast<uint32_t>(now.count());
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
