// Board clock and delay on Windows: the performance counter, monotonic and
// finer than a microsecond, and Sleep, as fine as the system timer is set
// (FineTimer: 1 ms while the port is open).
#include <windows.h>
// windows.h first: the multimedia timer header needs its types.
#include <timeapi.h>

#include "clock/board_clock.h"
#include "clock/fine_timer.h"
#include "ostrelio.h"

namespace ostrelio {
namespace {
constexpr UINT kTimerResolutionMs = 1;
}  // namespace
FineTimer::FineTimer() { timeBeginPeriod(kTimerResolutionMs); }
FineTimer::~FineTimer() { timeEndPeriod(kTimerResolutionMs); }

// Milliseconds since boot, truncated to 32 bits.
std::uint32_t monotonic_ms() {
    static const ULONGLONG frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);  // fixed at boot; cannot fail since XP
        return static_cast<ULONGLONG>(f.QuadPart);
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const auto ticks = static_cast<ULONGLONG>(now.QuadPart);
    // Whole seconds and the rest apart, so that ticks * 1000 cannot overflow.
    const ULONGLONG ms = ticks / frequency * 1000 + ticks % frequency * 1000 / frequency;
    return static_cast<std::uint32_t>(ms);
}
}  // namespace ostrelio

extern "C" void delay_ms(uint32_t milliseconds) {
    // Sleep(INFINITE) would never return; every other count is a real wait.
    Sleep(milliseconds == INFINITE ? INFINITE - 1 : milliseconds);
}
