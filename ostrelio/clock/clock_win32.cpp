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
// CREATE_WAITABLE_TIMER_HIGH_RESOLUTION (Windows 10 1803), which older
// SDK headers do not define.
constexpr DWORD kHighResolutionTimer = 0x00000002;
}  // namespace
FineTimer::FineTimer() { timeBeginPeriod(kTimerResolutionMs); }
FineTimer::~FineTimer() { timeEndPeriod(kTimerResolutionMs); }

void sleep_at_least(std::chrono::nanoseconds span) {
    if (span.count() <= 0) return;
    // One timer for the process, made on first use and kept.
    static const HANDLE timer = [] {
        const HANDLE fine =
            CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimer, TIMER_ALL_ACCESS);
        return fine ? fine : CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    }();
    // Relative due times are negative, in 100 ns units, rounded up.
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>((span.count() + 99) / 100);
    if (timer && SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
        WaitForSingleObject(timer, INFINITE);
        return;
    }
    // No timer to be had: whole milliseconds, rounded up.
    Sleep(static_cast<DWORD>((span.count() + 999999) / 1000000));
}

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
