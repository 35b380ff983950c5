// The real clock: the board clock's milliseconds, refined by the host's
// monotonic clock, and a fine sleep.
//
// timer_nowtime counts whole milliseconds, too coarse to start frames within
// a fraction of one. The host's steady clock runs at the same rate; it is
// kept at an offset that matches the board clock, and the offset moves on
// when the board clock jumps ahead of it (a replay skipping a wait it
// cannot end), so the scheduler keeps the board's time line.
#include <chrono>
#include <mutex>

#include "fine_sleep.h"
#include "halvo4_motion.hpp"
#include "ostrelio.h"

namespace halvo::motion {

Clock::~Clock() = default;

namespace {

using std::chrono::steady_clock;

std::int64_t steady_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               steady_clock::now().time_since_epoch())
        .count();
}

class BoardClock final : public Clock {
public:
    std::uint32_t now_ms() override { return timer_nowtime(); }

    std::int64_t now_us() override {
        const std::lock_guard<std::mutex> lock(mutex_);
        const std::uint32_t ms = timer_nowtime();
        const std::int64_t host = steady_us();
        if (!started_) {
            started_ = true;
            board_ms_ = ms;
            offset_us_ = static_cast<std::int64_t>(ms) * 1000 - host;
        } else {
            // Unsigned difference: right across the counter's wrap-around.
            board_ms_ += static_cast<std::uint32_t>(ms - static_cast<std::uint32_t>(board_ms_));
        }
        const std::int64_t board_us = board_ms_ * 1000;
        if (board_us > host + offset_us_ + 1000) offset_us_ = board_us - host;
        return host + offset_us_;
    }

    void sleep_until(std::int64_t t_us) override {
        std::int64_t offset = 0;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            offset = offset_us_;
        }
        fine_sleep_until(steady_clock::time_point(std::chrono::microseconds(t_us - offset)));
    }

private:
    std::mutex mutex_;
    bool started_ = false;
    std::int64_t board_ms_ = 0;  // the board clock, unwrapped
    std::int64_t offset_us_ = 0;
};

}  // namespace

Clock& board_clock() {
    static BoardClock clock;
    return clock;
}

}  // namespace halvo::motion
