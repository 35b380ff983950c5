#include <windows.h>

#include <thread>

#include "fine_sleep.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace halvo::motion {
namespace {

// A high-resolution timer from Windows 10 1803 on; older systems get a
// plain one, which ends on the system timer's tick (1 ms while the board
// library holds the port open).
HANDLE new_timer() {
    HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                          TIMER_ALL_ACCESS);
    return timer ? timer : CreateWaitableTimerW(nullptr, TRUE, nullptr);
}

// One timer per thread: made once, closed with the thread.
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

void fine_sleep_until(std::chrono::steady_clock::time_point until) {
    thread_local ThreadTimer timer;
    for (;;) {
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= left.zero()) return;
        // Relative due time in 100 ns units, negative; at least one unit so
        // the loop never spins on a zero wait.
        const auto units = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count() / 100;
        LARGE_INTEGER due;
        due.QuadPart = -(units > 0 ? units : 1);
        if (!timer.handle || !SetWaitableTimer(timer.handle, &due, 0, nullptr, nullptr, FALSE)) {
            Sleep(1);
            continue;
        }
        WaitForSingleObject(timer.handle, INFINITE);
    }
}

}  // namespace halvo::motion
