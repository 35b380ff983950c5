// deadline.h: the whole milliseconds left until a steady-clock deadline, for
// the system waits (poll, WaitForSingleObject) that take milliseconds.
#ifndef OSTRELIO_DEADLINE_H
#define OSTRELIO_DEADLINE_H

#include <chrono>

namespace ostrelio {

// Rounded up: a wait of 0.9 ms truncated to 0 would turn every short wait
// into a busy poll. 0 once the deadline has passed.
inline int remaining_ms(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace ostrelio

#endif
