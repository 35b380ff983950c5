// go_to over the scripted board: where it starts from, servos that do not
// answer its first request, what it refuses without sending anything.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>

#include "halvo4_motion.hpp"
#include "motion_test_support.h"

namespace {

using halvo::motion::OnMissing;
using halvo::motion::PlayOptions;
using halvo::motion::PlayResult;
using halvo::motion::Profile;
using motion_test::position_reply;
using motion_test::position_request;

// Fixture for go_to on the scripted board. Replies are used in the order they are queued, so each
// test queues them in the order the requests go out.
class GoTo : public testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        std::memset(&link, 0, sizeof link);
    }
    ICSData link{};
};

TEST_F(GoTo, StartsFromTheReportedPositions) {
    fake::queue_reply(position_reply(1, 6000));
    // A reply cut short is asked for again in this first round, just as silence is, because the
    // motion needs a starting position for each servo.
    fake::queue_reply({0x02});  // short: asked again
    fake::queue_reply(position_reply(2, 9000));
    fake::queue_reply(position_reply(1, 6000));
    fake::queue_reply(position_reply(2, 9000));
    const PlayResult r = halvo::motion::go_to(&link, {{1, 8000}, {2, 7000}}, 0, Profile::minjerk);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.frames.size(), 1u) << "0 ms: one frame at the targets";
    EXPECT_EQ(r.frames[0].commanded, (std::vector<int>{8000, 7000}));
    // Three holds, servo 2's being repeated, then one move for each servo in ID order. No move may
    // go out before all positions are known.
    const std::vector<fake::Bytes> expected = {
        position_request(1, 16383), position_request(2, 16383), position_request(2, 16383),
        position_request(1, 8000), position_request(2, 7000)};
    EXPECT_EQ(fake::sends(), expected);
}

TEST_F(GoTo, AServoSilentTwiceStopsItWhenAskedTo) {
    fake::queue_reply(position_reply(1, 6000));
    fake::queue_no_reply();
    fake::queue_no_reply();
    PlayOptions options;
    // The default would leave servo 2 out and go on. With stop, the first servo found missing ends
    // the call, so servo 3 is not asked and servo 1, which did answer, is not moved.
    options.on_missing = OnMissing::stop;
    const PlayResult r = halvo::motion::go_to(&link, {{1, 8000}, {2, 7000}, {3, 7000}}, 100,
                                              Profile::linear, options);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.error, "servo 2 did not answer");
    EXPECT_EQ(r.missing_ids, (std::vector<int>{2}));
    EXPECT_TRUE(r.frames.empty());
    EXPECT_EQ(fake::sends().size(), 3u) << "servo 3 not asked, nothing moved";
}

// Nothing is queued, so both requests to servo 1 go unanswered. Skipping is the default, but with
// no servo left there is nothing to play, and that is an error of its own.
TEST_F(GoTo, NoServoAnswering) {
    const PlayResult r = halvo::motion::go_to(&link, {{1, 8000}}, 100, Profile::linear);
    EXPECT_EQ(r.error, "no servo of the motion answered");
    EXPECT_EQ(r.missing_ids, (std::vector<int>{1}));
    EXPECT_EQ(fake::sends().size(), 2u);
}

struct Refused {
    const char* name;
    std::map<int, int> targets;
    double duration_ms;
    const char* error;
    // The default lets the rows about targets and durations leave the timeout out, so only their
    // own fault can refuse them.
    int reply_timeout_us = halvo::motion::kReplyTimeoutFromLine;
};

class GoToRefuses : public GoTo, public testing::WithParamInterface<Refused> {};

// A refusal is told by the error text alone; stopped stays false, as no motion was under way.
TEST_P(GoToRefuses, WithoutSendingAnything) {
    const Refused& c = GetParam();
    PlayOptions options;
    options.reply_timeout_us = c.reply_timeout_us;
    const PlayResult r =
        halvo::motion::go_to(&link, c.targets, c.duration_ms, Profile::linear, options);
    EXPECT_EQ(r.error, c.error);
    EXPECT_FALSE(r.stopped);
    EXPECT_TRUE(fake::sends().empty());
}

// Each bad ID stands beside a valid servo 3, so one bad entry refuses the whole call. 3600001 is
// one past the longest duration. NaN has its own row because every ordered comparison with it is
// false, so a check for "below 0 or above the maximum" alone would let it pass.
INSTANTIATE_TEST_SUITE_P(
    Table, GoToRefuses,
    testing::Values(
        Refused{"NoTargets", {}, 100, "no servo to move"},
        Refused{"IdTooHigh", {{3, 7000}, {32, 7000}}, 100, "servo ID 32 is not 0-31"},
        Refused{"IdNegative", {{-1, 7000}, {3, 7000}}, 100, "servo ID -1 is not 0-31"},
        Refused{"NegativeTime", {{3, 7000}}, -1, "the duration must be 0-3600000 ms"},
        Refused{"NotANumber", {{3, 7000}}, std::nan(""), "the duration must be 0-3600000 ms"},
        Refused{"PastAnHour", {{3, 7000}}, 3600001, "the duration must be 0-3600000 ms"},
        Refused{"ReplyTimeoutOutOfRange",
                {{3, 7000}},
                100,
                "the reply timeout must be -1 (from the line), 0 (the commands' second) or "
                "1-10000000 us",
                -5}),
    [](const testing::TestParamInfo<Refused>& info) { return info.param.name; });

// A null link is reported in the result like the other refusals.
TEST_F(GoTo, RefusesANullLink) {
    EXPECT_EQ(halvo::motion::go_to(nullptr, {{1, 8000}}, 100, Profile::linear).error,
              "no ICS link");
}

}  // namespace
