/*
 * Keeps sent bytes in a queue, pays them off in order as matching bytes come back, and derives the
 * next echo wait from the slowest full round trip.
 */
#include "port/line_watch.h"

#include <algorithm>

namespace ostrelio {

void LineWatch::sent(const unsigned char* data, std::size_t n, Clock::time_point now) {
    if (n == 0) return;
    // Two sends before one echo: the round trip is timed from the first.
    if (owed_.empty()) {
        sent_at_ = now;
        begun_ = false;
    }
    owed_.insert(owed_.end(), data, data + n);
}

bool LineWatch::echoed(unsigned char byte, Clock::time_point now) {
    // A mismatch leaves the queue untouched, so the same byte is still expected next.
    if (owed_.empty() || owed_.front() != byte) return false;
    owed_.pop_front();
    begun_ = true;
    if (owed_.empty()) {
        last_us_ = std::chrono::duration_cast<std::chrono::microseconds>(now - sent_at_).count();
        worst_us_ = std::max(worst_us_, last_us_);
    }
    return true;
}

int LineWatch::echo_wait_ms() const {
    if (worst_us_ < 0) return first_wait_ms_;
    // Rounds up to whole milliseconds: 40100 us gives 121 ms, while 10000 us gives 30, which the
    // clamp raises to 100.
    const std::int64_t three_trips_ms = (3 * worst_us_ + 999) / 1000;
    return static_cast<int>(
        std::clamp<std::int64_t>(three_trips_ms, kLocalFirstWaitMs, kMaxWaitMs));
}

}  // namespace ostrelio
