// The board clock's time line in microseconds. timer_nowtime counts whole
// milliseconds, too coarse to start a frame within a fraction of one; the
// host's steady clock runs at the same rate and is finer. The time line is
// the steady clock kept at an offset that matches the board clock: the
// offset moves on when the board clock jumps ahead of it (a replay
// skipping a wait it cannot end), never back, and the board's 32-bit
// counter is followed across its wrap-around.
#ifndef OSTRELIO_TIME_LINE_H
#define OSTRELIO_TIME_LINE_H

#include <cstdint>

namespace ostrelio {

class BoardTimeLine {
public:
    // The time now, from the board clock and the host's steady clock read
    // together; the first reading puts the time line at the board's time.
    std::int64_t now_us(std::uint32_t board_ms, std::int64_t host_us);
    // The host's steady time at which the time line reaches t_us.
    std::int64_t host_us_at(std::int64_t t_us) const { return t_us - offset_us_; }

private:
    bool started_ = false;
    std::int64_t board_ms_ = 0;  // the board clock, unwrapped
    std::int64_t offset_us_ = 0;
};

}  // namespace ostrelio

#endif
