// Playback control on a fake clock over the scripted board: repeats, speed,
// reverse, pause and resume, a chain, a retarget that never stops the
// servo, stop and free-all ahead of the queue, limits on the way, the soft
// start and the bounded result.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "halvo4_motion.hpp"
#include "motion_test_support.h"

namespace {

using halvo::motion::Frame;
using halvo::motion::JointLimits;
using halvo::motion::LimitTable;
using halvo::motion::Player;
using halvo::motion::PlayOptions;
using halvo::motion::PlayResult;
using halvo::motion::Profile;
using halvo::motion::TooFast;
using halvo::motion::Trajectory;
using motion_test::answer_frames;
using motion_test::FakeClock;
using motion_test::position_reply;
using motion_test::position_request;

// Plays a two-servo motion on a fake clock, so frame times and positions can be compared exactly
// and no real time passes. Each test adjusts options, may register actions with at(), and calls
// play(). The player's sleeps advance the clock and run the actions that are due on the player's
// own thread, before the next frame goes out. An action set for 30 ms therefore runs when the
// sleep to 40 ms ends.
class Playback : public testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        std::memset(&link, 0, sizeof link);
        // Servo 1 from 5000 to 10000 and servo 2 from 9000 to 6000 in 100 ms.
        line.add_keyframe(0, {{1, 5000}, {2, 9000}}, Profile::step);
        // Servo 1 climbs 50 units a ms and servo 2 falls 30, so a 20 ms frame moves them by 1000
        // and 600. The expected lists below follow from these steps.
        line.add_keyframe(100, {{1, 10000}, {2, 6000}}, Profile::linear);
        // More replies than the tests using them need. They report 5100 and 5200 whatever was
        // sent, so the tests check commanded positions, not reported ones.
        answer_frames(400, {1, 2});
        options.rate_hz = 50;  // a frame every 20 ms
    }

    PlayResult play() { return player.play(&link, line, options); }

    // Calls what once, in the first sleep that ends at or after ms.
    void at(double ms, std::function<void()> what) {
        actions.push_back({ms, std::move(what), false});
        // Each call installs the same callback, which walks the whole list, so several actions can
        // be pending. An action must not call at() itself: that would replace the callback while
        // it runs and could reallocate the list being walked.
        clock.on_sleep = [this](std::size_t) {
            const double now = static_cast<double>(clock.now_us() - FakeClock::kStart) / 1000;
            for (Action& a : actions) {
                if (a.done || now < a.ms) continue;
                // Marked before the call, so that a sleep inside the action could not run it a
                // second time.
                a.done = true;
                a.what();
            }
        };
    }

    static std::vector<double> times(const PlayResult& r) {
        std::vector<double> t;
        for (const Frame& f : r.frames) t.push_back(f.t_ms);
        return t;
    }
    // index is the servo's place in the result's ids, not its ID: 0 is servo 1 and 1 is servo 2. A
    // frame that did not send the servo gives -1.
    static std::vector<int> of_servo(const PlayResult& r, std::size_t index) {
        std::vector<int> p;
        for (const Frame& f : r.frames) p.push_back(f.commanded[index]);
        return p;
    }

    ICSData link{};
    FakeClock clock;
    // Keeps a pointer to clock, which is declared first and so is destroyed after the player.
    Player player{&clock};
    Trajectory line;
    PlayOptions options;
    struct Action {
        double ms;
        std::function<void()> what;
        bool done;
    };
    std::vector<Action> actions;
};

// Where two passes meet, at 100 ms, the start of the next pass is sent instead of the end of the
// last one. 10000 therefore appears only once, in the final frame.
TEST_F(Playback, RepeatPlaysTheMotionAgainAndEndsAtItsEnd) {
    options.repeat = 2;
    const PlayResult r = play();
    EXPECT_EQ(times(r), (std::vector<double>{0, 20, 40, 60, 80, 100, 120, 140, 160, 180, 200}));
    EXPECT_EQ(of_servo(r, 0), (std::vector<int>{5000, 6000, 7000, 8000, 9000, 5000, 6000, 7000,
                                                8000, 9000, 10000}));
    EXPECT_FALSE(r.stopped);
}

TEST_F(Playback, RepeatZeroLoopsUntilStopped) {
    options.repeat = 0;
    // Runs when the sleep to 600 ms ends, so the frames from 0 to 580 ms have gone out: 30 of
    // them.
    at(590, [this] { player.stop(); });
    const PlayResult r = play();
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.frames.size(), 30u);
    EXPECT_EQ(r.frames[25].commanded, r.frames[0].commanded) << "500 ms: five passes";
}

// The motion now lasts 50 ms, which is not a whole number of frames. The last frame is sent at 50
// ms, not 60, so the motion ends exactly on its target.
TEST_F(Playback, SpeedTwoPlaysInHalfTheTime) {
    options.speed = 2;
    const PlayResult r = play();
    EXPECT_EQ(times(r), (std::vector<double>{0, 20, 40, 50}));
    EXPECT_EQ(of_servo(r, 0), (std::vector<int>{5000, 7000, 9000, 10000}));
}

TEST_F(Playback, ReverseStartsAtTheEndAndEndsAtTheStart) {
    options.reverse = true;
    const PlayResult r = play();
    EXPECT_EQ(of_servo(r, 0), (std::vector<int>{10000, 9000, 8000, 7000, 6000, 5000}));
    EXPECT_EQ(of_servo(r, 1), (std::vector<int>{6000, 6600, 7200, 7800, 8400, 9000}));
}

TEST_F(Playback, PauseSendsNothingAndTheMotionGoesOnFromWhereItWas) {
    std::size_t sends_at_pause = 0;
    std::size_t sends_at_resume = 0;
    at(30, [&] {  // waiting for the frame due at 40 ms
        player.pause();
        sends_at_pause = fake::sends().size();
    });
    at(80, [&] {
        sends_at_resume = fake::sends().size();
        player.resume();
    });
    const PlayResult r = play();
    EXPECT_EQ(sends_at_resume, sends_at_pause) << "nothing sent while paused";
    EXPECT_EQ(of_servo(r, 0), (std::vector<int>{5000, 6000, 7000, 8000, 9000, 10000}))
        << "the motion's own time stood still";
    // Frame times include the pause: the frame due at 40 ms goes out at 80 with the position it
    // would have had, and the remaining 60 ms follow.
    EXPECT_EQ(times(r), (std::vector<double>{0, 20, 80, 100, 120, 140}));
}

TEST_F(Playback, AChainPlaysQueuedMotionsInTurn) {
    Trajectory back;
    back.add_keyframe(0, {{1, 10000}}, Profile::step);
    back.add_keyframe(100, {{1, 5000}}, Profile::linear);
    Trajectory stranger;
    stranger.add_keyframe(0, {{3, 7000}}, Profile::step);
    std::string why;
    bool queued = false;
    bool refused = true;
    // Both calls happen while the first motion plays, as enqueue refuses when nothing does. The
    // second also fails, because a queued motion may only use servos of the playing one.
    at(10, [&] {
        queued = player.enqueue(back, &why);
        refused = !player.enqueue(stranger, &why);
    });
    EXPECT_FALSE(player.enqueue(back, &why)) << "nothing plays yet";
    // Checked before play(), since the refusal inside the action overwrites why.
    EXPECT_EQ(why, "no motion is playing");
    const PlayResult r = play();
    EXPECT_TRUE(queued);
    EXPECT_TRUE(refused);
    EXPECT_EQ(why, "servo 3 is not in the playing motion");
    EXPECT_EQ(times(r).back(), 200);
    EXPECT_EQ(of_servo(r, 0), (std::vector<int>{5000, 6000, 7000, 8000, 9000, 10000, 9000, 8000,
                                                7000, 6000, 5000}));
    // 9000 - 30 * 80. The second motion starts at 100 ms, so servo 2's end position of 6000 is not
    // sent.
    EXPECT_EQ(r.frames[4].commanded[1], 6600);
    EXPECT_EQ(r.frames[5].commanded[1], -1) << "servo 2 is not in the second motion";
}

TEST_F(Playback, ARetargetTurnsTheServoWithoutStoppingIt) {
    at(50, [this] { player.retarget({{1, 6000}}, 100); });  // before the frame at 60 ms
    const PlayResult r = play();
    const std::vector<int> p = of_servo(r, 0);
    ASSERT_GE(p.size(), 5u);
    EXPECT_EQ(times(r).back(), 160) << "100 ms from the retarget at 60 ms";
    EXPECT_EQ(p.back(), 6000);
    // Going up at 50 units a ms at 40 ms: still going up at 60 and 80 ms.
    EXPECT_EQ(p[3], 8000);
    // The new target of 6000 lies below 8000, yet the servo still rises, because the retarget
    // carries its speed over and turns it gradually.
    EXPECT_GT(p[4], p[3]);
    // 9000 - 30 * 60: a servo left out of the retarget stays at its position at 60 ms.
    EXPECT_EQ(of_servo(r, 1).back(), 7200) << "servo 2 stands where it was";
}

TEST_F(Playback, StopDropsTheQueue) {
    at(10, [this] { player.enqueue(line); });
    at(30, [this] { player.stop(); });
    const PlayResult r = play();
    EXPECT_TRUE(r.stopped);
    clock.on_sleep = nullptr;
    // Uses the same player and clock. Frame times count from the start of each play, so a motion
    // left in the queue would show as an end at 200 ms.
    const PlayResult again = play();
    EXPECT_EQ(times(again).back(), 100) << "nothing left queued";
}

TEST_F(Playback, FreeAllFreesEveryServoBeforeAnythingQueued) {
    at(10, [this] { player.enqueue(line); });
    at(30, [this] { EXPECT_TRUE(player.free_all()); });
    const PlayResult r = play();
    EXPECT_TRUE(r.stopped);
    ASSERT_EQ(r.frames.size(), 2u);
    const auto& sends = fake::sends();
    // Two frames of two servos make four sends, then one free for each servo, which is a position
    // command of 0.
    ASSERT_EQ(sends.size(), 6u);
    EXPECT_EQ(sends[4], position_request(1, 0));
    EXPECT_EQ(sends[5], position_request(2, 0));
    EXPECT_FALSE(player.free_all()) << "nothing plays";
}

TEST_F(Playback, TooFastIsStretchedOrRefused) {
    const LimitTable limits = {{1, JointLimits{3500, 11500, 25, 1e9, "elbow"}}};
    options.limits = &limits;
    const PlayResult stretched = play();
    // The motion asks for 50 units a ms and the joint allows 25, so its 100 ms become 200.
    EXPECT_EQ(times(stretched).back(), 200);
    EXPECT_NEAR(stretched.stretched_ms, 100, 0.01);
    // Clears the sends of the first play, so that the empty list below speaks for the refused one
    // alone. A refusal sends nothing, so no replies are queued for it.
    fake::reset();
    options.too_fast = TooFast::refuse;
    const PlayResult refused = play();
    EXPECT_EQ(refused.error,
              "servo 1 (elbow), segment 1 (0-100 ms): speed 50 units/ms is above its 25");
    EXPECT_TRUE(fake::sends().empty());
    fake::reset();
    answer_frames(40, {1, 2});
    options.too_fast = TooFast::stretch;
    options.speed = 2;  // a speed that asks too much is stretched too
    const PlayResult fast = play();
    // Speed 2 asks for 100 units a ms over 50 ms; keeping to 25 makes that four times as long, 200
    // ms again.
    EXPECT_EQ(times(fast).back(), 200);
}

TEST_F(Playback, ASplinesOvershootIsKeptWithinTheJointsLimits) {
    Trajectory wave;
    wave.add_keyframe(0, {{1, 5000}, {2, 9000}}, Profile::step);
    wave.add_keyframe(100, {{1, 10000}}, Profile::spline);
    wave.add_keyframe(200, {{1, 9000}}, Profile::spline);
    // Without an overshoot there would be nothing to clamp, and the check at the end would prove
    // nothing.
    ASSERT_GT(wave.position_at(1, 120), 10000) << "the spline overshoots its keyframe";
    LimitTable limits = {{1, JointLimits{5000, 10000, 1000, 1e9, ""}}};
    options.limits = &limits;
    // A frame every millisecond, so the peak cannot fall unseen between two frames.
    options.rate_hz = 1000;
    const PlayResult r = player.play(&link, wave, options);
    ASSERT_EQ(r.error, "");
    int highest = 0;
    for (const Frame& f : r.frames) highest = std::max(highest, f.commanded[0]);
    EXPECT_EQ(highest, 10000);
}

TEST_F(Playback, SoftStartLeadsFromWhereTheServosStand) {
    fake::reset();
    // The soft start's question to each servo uses up the first two replies, so these must be
    // queued before the frame answers, in the order the servos are asked.
    fake::queue_reply(position_reply(1, 9000));
    fake::queue_reply(position_reply(2, 9000));
    answer_frames(100, {1, 2});
    const LimitTable limits = {{1, JointLimits{3500, 11500, 100, 1e9, ""}}};
    options.limits = &limits;
    options.soft_start = true;
    const PlayResult r = play();
    EXPECT_EQ(fake::sends()[0], position_request(1, 16383)) << "asked where it stands, held";
    EXPECT_EQ(fake::sends()[1], position_request(2, 16383));
    ASSERT_FALSE(r.frames.empty());
    // Servo 1 stands at 9000 but the motion starts at 5000. The lead-in begins at the reported
    // 9000, not at the motion's start.
    EXPECT_EQ(r.frames[0].commanded, (std::vector<int>{9000, 9000})) << "no jump";
    // minjerk over 4000 units at 100 units a ms: 75 ms, then the motion.
    EXPECT_NEAR(times(r).back(), 175, 0.01);
    EXPECT_EQ(r.frames.back().commanded, (std::vector<int>{10000, 6000}));
    const std::vector<int> p = of_servo(r, 0);
    // These frames, at 20, 40 and 60 ms, all fall within the 75 ms lead-in.
    for (std::size_t i = 1; i < 4; ++i) EXPECT_LE(p[i], p[i - 1]) << "down into the start";
}

// Four passes of 100 ms give 21 frames. With room for four, the result keeps the first two and the
// last two, while on_frame and frames_sent still cover all 21.
TEST_F(Playback, TheResultKeepsItsFirstAndLastFramesAndHandsOverAll) {
    options.repeat = 4;
    options.keep_frames = 4;
    std::vector<double> seen;
    options.on_frame = [&](const std::vector<int>& ids, const Frame& f) {
        EXPECT_EQ(ids, (std::vector<int>{1, 2}));
        seen.push_back(f.t_ms);
    };
    const PlayResult r = play();
    EXPECT_EQ(r.frames_sent, 21u);
    EXPECT_EQ(seen.size(), 21u);
    EXPECT_EQ(times(r), (std::vector<double>{0, 20, 380, 400}));
}

}  // namespace
