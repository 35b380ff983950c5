// The echo's comparison and the waits that follow the line's round trip,
// on times the test gives: no clock, no line.
#include "port/line_watch.h"

#include <gtest/gtest.h>

#include <vector>

namespace ostrelio {
namespace {

using Clock = LineWatch::Clock;
using std::chrono::microseconds;

// A request sent at 0, its echo back at echo_us for each byte; the wait
// com3_Read then gives an echo.
struct WaitCase {
    const char* name;
    int first_wait_ms;
    // Left empty, no echo has come back yet and first_wait_ms stands as the wait.
    std::vector<long> round_trips_us;  // one exchange each
    int wait_ms;
};

class EchoWait : public ::testing::TestWithParam<WaitCase> {};

// All four bytes come back at one instant, so the round trip is exactly rtt. round_trip_us()
// follows the latest exchange, echo_wait_ms() the slowest: after 2000, 150000 and 3000 us the
// first gives 3000 while the second still rests on 150000.
TEST_P(EchoWait, FollowsTheSlowestRoundTrip) {
    const WaitCase& c = GetParam();
    LineWatch w(c.first_wait_ms);
    const unsigned char request[] = {0x04, 0xFE, 0x06, 0x08};
    Clock::time_point t{};
    for (const long rtt : c.round_trips_us) {
        w.sent(request, sizeof request, t);
        for (const unsigned char b : request) ASSERT_TRUE(w.echoed(b, t + microseconds(rtt)));
        EXPECT_EQ(w.round_trip_us(), rtt);
        // The next request goes out 1 ms after the last echo, so the exchanges do not overlap.
        t += microseconds(rtt + 1000);
    }
    EXPECT_EQ(w.echo_wait_ms(), c.wait_ms);
}

// Once an echo is back, the expected wait is three times the slowest round trip, held between 100
// and 2000 ms: 110500 us gives 331.5, so 332; 17000 us gives 51, raised to 100; 900000 us gives
// 2700, cut to 2000.
const WaitCase kWaitCases[] = {
    {"LocalBeforeAnyEcho", LineWatch::kLocalFirstWaitMs, {}, 100},
    {"NetworkBeforeAnyEcho", LineWatch::kNetworkFirstWaitMs, {}, 1000},
    {"AFastLineKeepsTheLocalBound", LineWatch::kNetworkFirstWaitMs, {300, 900}, 100},
    {"AUsbAdapterAt16ms", LineWatch::kLocalFirstWaitMs, {17000}, 100},
    {"ARelayAdding55msEachWay", LineWatch::kNetworkFirstWaitMs, {110500}, 332},
    {"TheSlowestCounts", LineWatch::kNetworkFirstWaitMs, {2000, 150000, 3000}, 450},
    {"NeverBeyondTheCap", LineWatch::kNetworkFirstWaitMs, {900000}, 2000},
};

INSTANTIATE_TEST_SUITE_P(Lines, EchoWait, ::testing::ValuesIn(kWaitCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EchoCompare, TakesOnlyTheBytesSentInTheirOrder) {
    LineWatch w;
    const unsigned char a[] = {0x80, 0x06};
    const unsigned char b[] = {0x07};
    const Clock::time_point t{};
    w.sent(a, sizeof a, t);
    w.sent(b, sizeof b, t + microseconds(50));  // two sends, one echo
    EXPECT_EQ(w.owed(), 3u);
    // A refused byte takes nothing off what is owed: 0x80 is still next.
    EXPECT_FALSE(w.echoed(0x06, t)) << "out of order";
    EXPECT_FALSE(w.echo_begun());
    EXPECT_TRUE(w.echoed(0x80, t + microseconds(400)));
    EXPECT_TRUE(w.echo_begun());
    EXPECT_TRUE(w.echoed(0x06, t + microseconds(500)));
    EXPECT_EQ(w.next_owed(), 0x07);
    EXPECT_FALSE(w.echoed(0x08, t + microseconds(600))) << "another byte";
    EXPECT_EQ(w.round_trip_us(), -1) << "not back in full";
    EXPECT_TRUE(w.echoed(0x07, t + microseconds(700)));
    // Counted from the send at 0; from the second send, at 50, it would be 650.
    EXPECT_EQ(w.round_trip_us(), 700) << "from the first send";
    EXPECT_FALSE(w.echoed(0x07, t)) << "nothing owed";
}

TEST(EchoCompare, ForgivenEchoIsNoLongerOwed) {
    LineWatch w;
    const unsigned char a[] = {0x01, 0x02};
    w.sent(a, sizeof a, Clock::time_point{});
    ASSERT_TRUE(w.echoed(0x01, Clock::time_point{}));
    // One byte of the two is still owed here. Half an echo must not count as a round trip, so the
    // worst stays -1.
    w.forgive();
    EXPECT_EQ(w.owed(), 0u);
    EXPECT_FALSE(w.echo_begun());
    EXPECT_EQ(w.worst_round_trip_us(), -1);
}

}  // namespace
}  // namespace ostrelio
