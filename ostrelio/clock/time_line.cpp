#include "clock/time_line.h"

namespace ostrelio {
namespace {
// The board clock may run ahead of the time line by up to one of its
// whole milliseconds before that counts as a jump.
constexpr std::int64_t kBoardTickUs = 1000;
}  // namespace

std::int64_t BoardTimeLine::now_us(std::uint32_t board_ms, std::int64_t host_us) {
    if (!started_) {
        started_ = true;
        board_ms_ = board_ms;
        offset_us_ = static_cast<std::int64_t>(board_ms) * 1000 - host_us;
    } else {
        // Unsigned difference: right across the counter's wrap-around.
        board_ms_ += static_cast<std::uint32_t>(board_ms - static_cast<std::uint32_t>(board_ms_));
    }
    const std::int64_t board_us = board_ms_ * 1000;
    if (board_us > host_us + offset_us_ + kBoardTickUs) offset_us_ = board_us - host_us;
    return host_us + offset_us_;
}

}  // namespace ostrelio
