// The player on a fake clock over the scripted board: frames at their
// deadlines, a late frame sent for its own time, a stop in the middle, a
// servo that does not answer or answers short, a line that fails.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "halvo4_motion.hpp"
#include "motion_test_support.h"

namespace {

using halvo::motion::Frame;
using halvo::motion::OnMissing;
using halvo::motion::Player;
using halvo::motion::PlayOptions;
using halvo::motion::PlayResult;
using halvo::motion::Profile;
using halvo::motion::Trajectory;
using motion_test::answer_frames;
using motion_test::FakeClock;
using motion_test::position_reply;
using motion_test::position_request;

// Plays a small two-servo trajectory on a fake clock and a scripted board, so timing and wire
// traffic can be checked exactly without hardware. A test queues servo replies, sets the options
// and perhaps the clock's oversleep, exchange cost or sleep hook, then calls play and compares the
// returned frames with the exchanges the board recorded. Replies must be queued in the order the
// player will ask for them: frame by frame, and by rising servo ID within a frame. The board is
// reached through free functions rather than a member, so SetUp resets it before each test.
class PlayerTest : public testing::Test {
protected:
    void SetUp() override {
        // The tests index the recorded exchanges from zero and a new FakeClock has seen none, so
        // the record has to start empty.
        fake::reset();
        std::memset(&link, 0, sizeof link);
        // Servo 1 from 5000 to 10000 and servo 2 from 9000 to 6000 in 100 ms.
        line.add_keyframe(0, {{1, 5000}, {2, 9000}}, Profile::step);
        // A keyframe's profile shapes the move that ends at it, so this whole segment is a
        // straight line. At t ms servo 1 is expected at 5000 + 50t and servo 2 at 9000 - 30t,
        // which gives the positions checked below.
        line.add_keyframe(100, {{1, 10000}, {2, 6000}}, Profile::linear);
    }

    PlayResult play(const Trajectory& t, const PlayOptions& options) {
        return player.play(&link, t, options);
    }

    // When each frame was really sent, in ms from the start of the motion. Set against
    // deadlines(), it shows how late a frame was.
    static std::vector<double> times(const PlayResult& r) {
        std::vector<double> t;
        for (const Frame& f : r.frames) t.push_back(f.t_ms);
        return t;
    }
    static std::vector<double> deadlines(const PlayResult& r) {
        std::vector<double> t;
        for (const Frame& f : r.frames) t.push_back(f.deadline_ms);
        return t;
    }

    // No sleep asked to end later than the deadline of the frame it waits for.
    void expect_no_sleep_past_a_deadline(const PlayResult& r, std::size_t servos) const {
        for (const FakeClock::Sleep& s : clock.sleeps) {
            // Whole division turns the exchanges made so far into the index of the frame being
            // waited for: with 2 servos, 4 sends mean frames 0 and 1 are out and frame 2 is next.
            // This holds only while each frame asks every servo, so it does not suit a test in
            // which a servo drops out.
            const std::size_t next_frame = s.sends_before / servos;
            ASSERT_LT(next_frame, r.frames.size());
            EXPECT_LE(s.until, r.frames[next_frame].deadline_ms * 1000) << "sleep to " << s.until;
        }
    }

    ICSData link{};
    FakeClock clock;
    // Holds a pointer to the clock, so the clock must stay declared above it: members are built in
    // order and destroyed in reverse.
    Player player{&clock};
    Trajectory line;
};

TEST_F(PlayerTest, FramesAtAFixedRateMeetTheirDeadlines) {
    // 50 frames a second is one each 20 ms, so 100 ms takes 6 frames counting both ends, and two
    // servos need 12 replies.
    answer_frames(6, {1, 2});
    PlayOptions options;
    options.rate_hz = 50;
    const PlayResult r = play(line, options);
    EXPECT_EQ(r.ids, (std::vector<int>{1, 2}));
    EXPECT_EQ(times(r), (std::vector<double>{0, 20, 40, 60, 80, 100}));
    EXPECT_EQ(deadlines(r), times(r));
    EXPECT_EQ(r.late_frames, 0);
    EXPECT_FALSE(r.stopped);
    EXPECT_EQ(r.error, "");
    EXPECT_TRUE(r.missing_ids.empty());
    ASSERT_EQ(r.frames.size(), 6u);
    EXPECT_EQ(r.frames[1].commanded, (std::vector<int>{6000, 8400}));
    EXPECT_EQ(r.frames[5].commanded, (std::vector<int>{10000, 6000})) << "the end, exactly";
    // The scripted replies are 5000 + 100 * ID whatever was commanded, which shows that reported
    // comes from the servo and is not a copy of the command.
    EXPECT_EQ(r.frames[3].reported, (std::vector<int>{5100, 5200}));
    // Exactly what went on the wire, frame by frame, servo by servo.
    ASSERT_EQ(fake::sends().size(), 12u);
    // With two servos, frame f has its exchanges at 2f and 2f + 1: entries 2 and 3 are the frame
    // at 20 ms, and entry 11 is servo 2 in the last one.
    EXPECT_EQ(fake::sends()[2], position_request(1, 6000));
    EXPECT_EQ(fake::sends()[3], position_request(2, 8400));
    EXPECT_EQ(fake::sends()[11], position_request(2, 6000));
    expect_no_sleep_past_a_deadline(r, 2);
}

TEST_F(PlayerTest, TheEndOfTheMotionIsADeadlineOfItsOwn) {
    answer_frames(5, {1, 2});
    PlayOptions options;
    options.rate_hz = 40;  // 25 ms: 0, 25, 50, 75, then the end at 100 (not 100 by the grid)
    Trajectory t;
    t.add_keyframe(0, {{1, 5000}, {2, 9000}}, Profile::step);
    t.add_keyframe(90, {{1, 10000}, {2, 6000}}, Profile::linear);
    const PlayResult r = play(t, options);
    // The next step of the 25 ms grid would be 100, past the last keyframe at 90, so the final
    // frame is due at 90 and the servos still get their end positions.
    EXPECT_EQ(times(r), (std::vector<double>{0, 25, 50, 75, 90}));
    EXPECT_EQ(r.frames.back().commanded, (std::vector<int>{10000, 6000}));
}

TEST_F(PlayerTest, ALateFrameSendsThePositionsOfItsOwnTime) {
    answer_frames(6, {1, 2});
    PlayOptions options;
    options.rate_hz = 50;
    // The wait for 20 ms is cut into a 10 ms piece and the rest; the OS
    // wakes the second 25 ms late.
    clock.oversleep[1] = 25000;
    const PlayResult r = play(line, options);
    EXPECT_EQ(times(r), (std::vector<double>{0, 45, 60, 80, 100}))
        << "no stale frame for 40 ms after the late one";
    // The frame sent at 45 keeps the deadline it was waiting for, 20. The one due at 40 had passed
    // by then and is dropped, so the motion picks up the grid again at 60.
    EXPECT_EQ(deadlines(r), (std::vector<double>{0, 20, 60, 80, 100}));
    EXPECT_EQ(r.late_frames, 1);
    // From the line at 45 ms: 5000 + 50 * 45 = 7250 and 9000 - 30 * 45 = 7650. Sending the
    // positions for 20 ms instead would leave the servos behind the motion.
    EXPECT_EQ(r.frames[1].commanded, (std::vector<int>{7250, 7650})) << "positions for 45 ms";
    expect_no_sleep_past_a_deadline(r, 2);
}

TEST_F(PlayerTest, LateMeansMoreThanAMillisecondAfterTheDeadline) {
    answer_frames(6, {1, 2});
    PlayOptions options;
    options.rate_hz = 50;
    clock.oversleep[1] = 1000;  // the frame due at 20 ms: on the limit
    // Sleeps 0 and 1 lead to the frame at 21 ms. Sleep 2 then runs 10 ms to 31 and sleep 3 the
    // remaining 9 ms to 40, so the extra 1001 us puts that frame at 41.001.
    clock.oversleep[3] = 1001;  // the one due at 40 ms (its second piece): just past
    const PlayResult r = play(line, options);
    EXPECT_EQ(times(r), (std::vector<double>{0, 21, 41.001, 60, 80, 100}));
    EXPECT_EQ(r.late_frames, 1);
}

TEST_F(PlayerTest, FramesThatRunOverTheNextDeadlineFollowAtOnce) {
    answer_frames(5, {1, 2});
    PlayOptions options;
    options.rate_hz = 50;
    // 30 ms of line a frame at 20 ms a frame: each frame that ran over a
    // deadline is followed at once, for the time then; one that ends before
    // the next deadline waits for it.
    clock.exchange_cost_us = 15000;
    const PlayResult r = play(line, options);
    EXPECT_EQ(times(r), (std::vector<double>{0, 30, 60, 90, 120}));
    // The first frame ends at 30, past 20, so the next goes out at once with deadline 20. That one
    // ends at 60, where 40 is skipped and 60 is met exactly. The following ends come at 90 and
    // 120, for deadlines 80 and 100, which makes three late frames out of five.
    EXPECT_EQ(deadlines(r), (std::vector<double>{0, 20, 60, 80, 100}));
    EXPECT_EQ(r.late_frames, 3);
    EXPECT_EQ(r.frames[1].commanded, (std::vector<int>{6500, 8100}));
    // This frame goes out at 120 ms, after the motion's end, and still carries the last keyframe's
    // positions rather than running on along the line.
    EXPECT_EQ(r.frames.back().commanded, (std::vector<int>{10000, 6000}));
    expect_no_sleep_past_a_deadline(r, 2);
}

TEST_F(PlayerTest, StopInTheMiddleEndsWithoutAnotherFrame) {
    answer_frames(6, {1, 2});
    PlayOptions options;
    options.rate_hz = 50;
    // The hook runs inside sleep_until, on the same thread, so the stop lands at a known point of
    // the wait. Each 20 ms gap takes two sleeps: 0 and 1 lead to the frame at 20, 2 and 3 to the
    // one at 40, and 4 is the first half of the wait for 60.
    clock.on_sleep = [this](std::size_t i) {
        if (i == 4) player.stop();  // while waiting for the frame due at 60 ms
    };
    const PlayResult r = play(line, options);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.error, "") << "a stop asked for is no error";
    EXPECT_EQ(times(r), (std::vector<double>{0, 20, 40}));
    EXPECT_EQ(fake::sends().size(), 6u) << "nothing sent after the stop: each servo holds";
    EXPECT_EQ(clock.sleeps.size(), 5u) << "and no more waiting";
}

TEST_F(PlayerTest, AStopBeforePlayDoesNotCarryOver) {
    answer_frames(6, {1, 2});
    // play has to clear an earlier stop request when it starts, or a player stopped while idle
    // would end its next motion early.
    player.stop();
    PlayOptions options;
    options.rate_hz = 50;
    const PlayResult r = play(line, options);
    EXPECT_FALSE(r.stopped);
    EXPECT_EQ(r.frames.size(), 6u);
}

TEST_F(PlayerTest, BackToBackFramesNeverSleep) {
    answer_frames(6, {1, 2});
    // With no waiting, the exchanges alone move the clock. Without this cost time would stand
    // still and the motion would never reach its end.
    clock.exchange_cost_us = 10000;  // 20 ms a frame
    const PlayResult r = play(line, {});
    EXPECT_TRUE(clock.sleeps.empty());
    EXPECT_EQ(times(r), (std::vector<double>{0, 20, 40, 60, 80, 100}));
    // Back to back there is no grid to be late for, so a frame's deadline is simply the time it
    // was sent.
    EXPECT_EQ(deadlines(r), times(r));
    EXPECT_EQ(r.late_frames, 0);
    EXPECT_EQ(r.frames[2].commanded, (std::vector<int>{7000, 7800}));
}

TEST_F(PlayerTest, AMissingServoIsReportedOnceAndSkipped) {
    fake::queue_reply(position_reply(1, 5000));
    fake::queue_no_reply();
    fake::queue_no_reply();
    answer_frames(5, {1});
    PlayOptions options;
    options.rate_hz = 50;
    options.reply_timeout_us = 3000;
    const std::size_t calls_before = fake::calls().size();
    const PlayResult r = play(line, options);
    EXPECT_EQ(r.missing_ids, (std::vector<int>{2}));
    EXPECT_FALSE(r.stopped);
    ASSERT_EQ(r.frames.size(), 6u);
    EXPECT_EQ(r.frames[0].commanded, (std::vector<int>{5000, 9000}));
    EXPECT_EQ(r.frames[0].reported, (std::vector<int>{5000, -1}));
    EXPECT_EQ(r.frames[1].commanded, (std::vector<int>{6000, -1})) << "not sent again";
    EXPECT_EQ(fake::sends().size(), 8u);
    EXPECT_EQ(fake::sends()[2], position_request(2, 9000)) << "asked once more at once";
    EXPECT_EQ(fake::sends()[3], position_request(1, 6000));
    // The wait for servo 2 took the board clock's few ms of the short
    // timeout (1 ms a clock read here), not the command's second.
    int clock_reads = 0;
    int sends = 0;
    for (std::size_t i = calls_before; i < fake::calls().size(); ++i) {
        const std::string& name = fake::calls()[i].name;
        if (name == "com3_Send") ++sends;
        if (sends == 2 && name == "timer_nowtime") ++clock_reads;
    }
    EXPECT_LE(clock_reads, 5);
}

TEST_F(PlayerTest, AMissingServoStopsTheMotionWhenAskedTo) {
    fake::queue_reply(position_reply(1, 5000));
    fake::queue_no_reply();
    fake::queue_no_reply();
    answer_frames(5, {1, 2});
    PlayOptions options;
    options.rate_hz = 50;
    options.on_missing = OnMissing::stop;
    Trajectory three = line;
    three.add_keyframe(200, {{3, 7000}});
    const PlayResult r = play(three, options);
    EXPECT_EQ(r.missing_ids, (std::vector<int>{2}));
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.error, "servo 2 did not answer");
    ASSERT_EQ(r.frames.size(), 1u);
    EXPECT_EQ(r.frames[0].commanded, (std::vector<int>{5000, 9000, -1})) << "3 never sent";
    EXPECT_EQ(fake::sends().size(), 3u);
}

// A busy host or line can lose one reply: the servo is asked again at once
// and stays in the motion.
TEST_F(PlayerTest, OneLostReplyKeepsTheServoInTheMotion) {
    fake::queue_reply(position_reply(1, 5000));
    fake::queue_no_reply();
    fake::queue_reply(position_reply(2, 9000));
    answer_frames(5, {1, 2});
    PlayOptions options;
    options.rate_hz = 50;
    options.on_missing = OnMissing::stop;
    const PlayResult r = play(line, options);
    EXPECT_TRUE(r.missing_ids.empty());
    EXPECT_FALSE(r.stopped);
    EXPECT_EQ(fake::sends()[1], position_request(2, 9000));
    EXPECT_EQ(fake::sends()[2], position_request(2, 9000));
    ASSERT_EQ(r.frames.size(), 6u);
    EXPECT_EQ(r.frames[0].reported[1], 9000);
}

TEST_F(PlayerTest, NoServoLeftEndsTheMotion) {
    for (int i = 0; i < 4; ++i) fake::queue_no_reply();
    const PlayResult r = play(line, {});
    EXPECT_EQ(r.missing_ids, (std::vector<int>{1, 2}));
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.error, "no servo of the motion answered");
    EXPECT_EQ(r.frames.size(), 1u);
}

// Replies that came but are no whole answer of this servo: counted, shown
// as -1, and the servo stays in the motion.
struct Damaged {
    const char* name;
    fake::Bytes reply;
};

class DamagedReply : public PlayerTest, public testing::WithParamInterface<Damaged> {};

TEST_P(DamagedReply, IsCountedAndTheServoKeepsMoving) {
    fake::queue_reply(position_reply(1, 5000));
    fake::queue_reply(GetParam().reply);
    answer_frames(5, {1, 2});
    PlayOptions options;
    options.rate_hz = 50;
    // A servo counted as missing would end the motion under this option, so playing to the end
    // proves that a damaged reply is treated differently from silence.
    options.on_missing = OnMissing::stop;
    const PlayResult r = play(line, options);
    EXPECT_FALSE(r.stopped);
    EXPECT_TRUE(r.missing_ids.empty());
    EXPECT_EQ(r.bad_replies, 1);
    EXPECT_EQ(r.frames[0].reported, (std::vector<int>{5000, -1}));
    EXPECT_EQ(r.frames[0].commanded, (std::vector<int>{5000, 9000}));
    EXPECT_EQ(r.frames[1].reported, (std::vector<int>{5100, 5200}));
    EXPECT_EQ(fake::sends().size(), 12u);
}

INSTANTIATE_TEST_SUITE_P(Replies, DamagedReply,
                         testing::Values(Damaged{"OneByte", {0x02}},
                                         Damaged{"TwoBytes", {0x02, 0x46}},
                                         Damaged{"AnotherServos", position_reply(3, 9000)},
                                         Damaged{"DataByteWithTopBit", {0x02, 0xC6, 0x28}},
                                         Damaged{"LastByteWithTopBit", {0x02, 0x46, 0xA8}},
                                         Damaged{"ParameterReplyOfTheServo", {0x22, 0x46, 0x28}},
                                         Damaged{"CommandByteBack", {0x82, 0x11, 0x28}}),
                         [](const testing::TestParamInfo<Damaged>& info) {
                             return info.param.name;
                         });

// A late answer to the request before (servo 1's) in servo 2's time: read
// past, counted, never taken for servo 2; servo 2's own reply after it is.
struct Late {
    const char* name;
    fake::Bytes window;  // what comes back after servo 2's request
    fake::Bytes retry;   // after the request repeated when no reply of its own came
    int reported;        // for servo 2 in the first frame
    int late;
    int bad;
};

class LateReply : public PlayerTest, public testing::WithParamInterface<Late> {};

TEST_P(LateReply, IsNeverCreditedToTheServoAsked) {
    fake::queue_reply(position_reply(1, 5000));
    fake::queue_reply(GetParam().window);
    if (!GetParam().retry.empty()) fake::queue_reply(GetParam().retry);
    answer_frames(5, {1, 2});
    PlayOptions options;
    options.rate_hz = 50;
    const PlayResult r = play(line, options);
    EXPECT_FALSE(r.stopped) << r.error;
    EXPECT_EQ(r.frames[0].reported, (std::vector<int>{5000, GetParam().reported}));
    EXPECT_EQ(r.late_replies, GetParam().late);
    EXPECT_EQ(r.bad_replies, GetParam().bad);
    EXPECT_EQ(r.frames[1].reported, (std::vector<int>{5100, 5200}));
}

fake::Bytes joined(fake::Bytes a, const fake::Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, LateReply,
    testing::Values(
        Late{
            "ThenItsOwn", joined(position_reply(1, 4900), position_reply(2, 9000)), {}, 9000, 1, 0},
        Late{"AndNothingMore", position_reply(1, 4900), position_reply(2, 9000), 9000, 1, 0},
        Late{"ThenDamaged", joined(position_reply(1, 4900), {0x02, 0x46}), {}, -1, 1, 1},
        // The late answer took the echo's place: the echo follows it, then
        // the reply.
        // Three late bytes took the whole echo's place: the window is the
        // echo.
        Late{"TheWholeEcho",
             joined(position_request(2, 9000), position_reply(2, 9000)),
             {},
             9000,
             1,
             0},
        Late{"BeforeTheEcho",
             joined({0x3A, 0x4C, 0x82, 0x46, 0x28}, position_reply(2, 9000)),
             {},
             9000,
             1,
             0}),
    [](const testing::TestParamInfo<Late>& info) { return info.param.name; });

TEST_F(PlayerTest, ALineFailureEndsTheMotionWithTheLinksMessage) {
    answer_frames(6, {1, 2});
    fake::fail("com3_Send");
    const PlayResult r = play(line, {});
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.error, "ERROR: ics_write: Write to COM3 failed.");
    ASSERT_EQ(r.frames.size(), 1u);
    // The first send failed, so neither servo was given a position. The frame is still returned,
    // with -1 in both places.
    EXPECT_EQ(r.frames[0].commanded, (std::vector<int>{-1, -1}));
}

TEST_F(PlayerTest, RefusesWhatCannotBePlayed) {
    PlayOptions fast;
    fast.rate_hz = -1;
    EXPECT_EQ(play(line, fast).error,
              "the frame rate must be 0 (back to back) or 0-100000 frames a second");
    EXPECT_EQ(play(Trajectory{}, {}).error, "the trajectory has no keyframes");
    // Calls the player directly because the fixture's play() passes its own link. Each refusal
    // comes back in error, before anything reaches the board.
    EXPECT_EQ(player.play(nullptr, line, {}).error, "no ICS link");
    EXPECT_TRUE(fake::sends().empty());
}

TEST_F(PlayerTest, OneMotionAtATime) {
    answer_frames(6, {1, 2});
    PlayOptions options;
    options.rate_hz = 50;
    std::string inner;
    std::string inner_go_to;
    // Both inner calls are made while the outer play is waiting in a sleep. They must return an
    // error at once and leave the outer motion alone, which still delivers its 6 frames.
    clock.on_sleep = [&](std::size_t i) {
        if (i == 0) inner = player.play(&link, line, options).error;
        if (i == 1) inner_go_to = player.go_to(&link, {{1, 8000}}, 100, Profile::linear).error;
    };
    const PlayResult r = play(line, options);
    EXPECT_EQ(inner, "a motion is already playing on this player");
    EXPECT_EQ(inner_go_to, "a motion is already playing on this player");
    EXPECT_EQ(r.frames.size(), 6u);
}

TEST_F(PlayerTest, CsvHasAColumnPairPerServoAndARowPerFrame) {
    fake::queue_reply(position_reply(1, 5100));
    fake::queue_no_reply();
    fake::queue_no_reply();
    fake::queue_reply({0x01});
    fake::queue_reply(position_reply(1, 5300));
    PlayOptions options;
    options.rate_hz = 20;
    const PlayResult r = play(line, options);
    std::ostringstream csv;
    r.write_csv(csv);
    EXPECT_EQ(csv.str(),
              "t_ms,deadline_ms,cmd_1,rep_1,cmd_2,rep_2\n"
              "0.000,0.000,5000,5100,9000,\n"
              "50.000,50.000,7500,,,\n"
              "100.000,100.000,10000,5300,,\n")
        << "no reply and not sent are empty fields, never -1 as a position";
}

}  // namespace
