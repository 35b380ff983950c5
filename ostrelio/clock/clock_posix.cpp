// Board clock and delay on POSIX: the monotonic clock and nanosleep, both
// fine-grained without being asked.
#include <chrono>
#include <thread>

#include "clock/board_clock.h"
#include "clock/fine_timer.h"
#include "ostrelio.h"

namespace ostrelio {

std::uint32_t monotonic_ms() {
    using namespace std::chrono;
    const auto now = duration_cast<milliseconds>(steady_clock::now().time_since_epoch());
    return static_cast<std::uint32_t>(now.count());
}

FineTimer::FineTimer() = default;
FineTimer::~FineTimer() = default;

}  // namespace ostrelio

extern "C" void delay_ms(uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
