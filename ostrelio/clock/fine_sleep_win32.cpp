#include <windows.h>

#include "clock/fine_sleep.h"

namespace ostrelio {
namespace {

// CREATE_WAITABLE_TIMER_HIGH_RESOLUTION (Windows 10 1803), which older
// SDK headers do not define.
constexpr DWORD kHighResolutionTimer = 0x00000002;

// A high-resolution timer where the system has one, else a plain one.
HANDLE new_timer() {
    const HANDLE fine =
        CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimer, TIMER_ALL_ACCESS);
    return fine ? fine : CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
}

// One timer per thread, made on first use and closed with the thread: a
// timer shared by two threads sleeping at once would have the second
// one's due time replace the first one's, and wake only one of them.
struct ThreadTimer {
    HANDLE handle;
    ThreadTimer() : handle(new_timer()) {}
    ~ThreadTimer() {
        if (handle) CloseHandle(handle);
    }
    ThreadTimer(const ThreadTimer&) = delete;
    ThreadTimer& operator=(const ThreadTimer&) = delete;
};

}  // namespace

void fine_sleep_until(SteadyTime until) {
    thread_local ThreadTimer timer;
    for (;;) {
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= left.zero()) return;
        // Relative due times are negative, in 100 ns units, rounded up.
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        LARGE_INTEGER due;
        due.QuadPart = -static_cast<LONGLONG>((ns + 99) / 100);
        if (timer.handle && SetWaitableTimer(timer.handle, &due, 0, nullptr, nullptr, FALSE)) {
            WaitForSingleObject(timer.handle, INFINITE);
            continue;
        }
        // No timer to be had: whole milliseconds, rounded up.
        Sleep(static_cast<DWORD>((ns + 999999) / 1000000));
    }
}

void sleep_at_least(std::chrono::nanoseconds span) {
    if (span.count() > 0) fine_sleep_until(std::chrono::steady_clock::now() + span);
}

}  // namespace ostrelio
