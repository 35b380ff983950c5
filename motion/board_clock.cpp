// The real clock: the board clock's milliseconds on the board layer's
// microsecond time line (the host's steady clock at an offset that follows
// the board clock, ostrelio/clock/time_line.h), and the board layer's fine
// sleep.
#include <chrono>
#include <mutex>

#include "clock/fine_sleep.h"
#include "clock/time_line.h"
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
        return line_.now_us(ms, steady_us());
    }

    void sleep_until(std::int64_t t_us) override {
        std::int64_t host_us = 0;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            host_us = line_.host_us_at(t_us);
        }
        ostrelio::fine_sleep_until(steady_clock::time_point(std::chrono::microseconds(host_us)));
    }

private:
    std::mutex mutex_;
    ostrelio::BoardTimeLine line_;
};

}  // namespace

Clock& board_clock() {
    static BoardClock clock;
    return clock;
}

}  // namespace halvo::motion
