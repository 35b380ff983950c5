// The board clock's time line on given readings: the board's milliseconds
// refined by the host's microseconds, across the counter's wrap-around and
// a replay's jump ahead, never back.
#include "clock/time_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct Reading {
    std::uint32_t board_ms;
    std::int64_t host_us;
    std::int64_t expected_us;  // the time line then
};

struct Case {
    std::string name;
    std::vector<Reading> readings;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class TimeLine : public testing::TestWithParam<Case> {};

TEST_P(TimeLine, FollowsTheBoardClock) {
    ostrelio::BoardTimeLine line;
    const std::vector<Reading>& readings = GetParam().readings;
    for (std::size_t i = 0; i < readings.size(); ++i) {
        const Reading& r = readings[i];
        EXPECT_EQ(line.now_us(r.board_ms, r.host_us), r.expected_us) << "reading " << i;
        // Sleeping until a time wakes at the host's time that gives it.
        EXPECT_EQ(line.host_us_at(r.expected_us + 250), r.host_us + 250) << "reading " << i;
    }
}

constexpr std::uint32_t kTop = 0xFFFFFFFFu;

INSTANTIATE_TEST_SUITE_P(
    Readings, TimeLine,
    testing::Values(
        Case{"StartsAtTheBoardsTime", {{1234, 777, 1234000}}},
        Case{"FinerThanAMillisecond",
             {{1000, 50, 1000000},
              {1000, 350, 1000300},
              {1000, 999, 1000949},
              {1001, 1100, 1001050}}},
        Case{"ABoardTickLateDoesNotPullItBack",
             {{1000, 0, 1000000}, {1000, 1900, 1001900}, {1001, 2500, 1002500}}},
        Case{"AcrossTheWrapAround",
             {{kTop - 1, 0, std::int64_t{kTop - 1} * 1000},
              {kTop, 1000, std::int64_t{kTop} * 1000},
              {0, 2000, (std::int64_t{kTop} + 1) * 1000},
              {3, 5000, (std::int64_t{kTop} + 4) * 1000}}},
        Case{"AReplaySkippingAWaitJumpsAhead",
             {{100, 0, 100000}, {100, 400, 100400}, {1100, 600, 1100000}, {1100, 900, 1100300}}},
        Case{"NeverBack",
             {{500, 0, 500000}, {2500, 10, 2500000}, {2500, 20, 2500010}, {2501, 1500, 2501490}}}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
