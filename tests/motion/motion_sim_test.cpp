// The engine against the simulated robot, in-process and over a pty served
// by halvo-sim: the scan finds exactly the servos on the line, a go_to
// brings every servo to its target, a stop from another thread leaves each
// servo where it was sent last, missing and short-answering servos.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>

#include "halvo4_motion.hpp"
#include "peer.h"

namespace {

using e2e::Way;
using halvo::motion::PlayOptions;
using halvo::motion::PlayResult;
using halvo::motion::Profile;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The slew model: 32 units a ms at speed 127, proportionally less below.
constexpr double kUnitsPerMsAtSpeed100 = 32.0 * 100 / 127;

class SimMotion : public testing::TestWithParam<Way> {
protected:
    void TearDown() override {
        if (open_) ics_close(&link);
        peer.reset();
    }
    bool robot(const std::string& options) {
        peer = std::make_unique<e2e::Peer>(GetParam(), options);
        EXPECT_TRUE(peer->ready()) << peer->problem();
        if (!peer->ready()) return false;
        open_ = ics_init(&link) == 0;
        EXPECT_TRUE(open_) << link.error;
        return open_;
    }
    // The reply timeout: the engine's default on the in-process line; over
    // the pty (and ser2net in front of it) every reply also waits for
    // halvo-sim and ser2net to be scheduled, which a loaded host (or a
    // sanitizer build) can make longer than a servo takes.
    int reply_timeout_us() const { return GetParam() == Way::InProcess ? 3000 : 50000; }
    PlayOptions at_rate(double hz) const {
        PlayOptions o;
        o.rate_hz = hz;
        o.reply_timeout_us = reply_timeout_us();
        return o;
    }

    // Where servo id is, asked with the position it was sent last (which
    // leaves it driven to the same place).
    int where(int id, int last_sent) {
        return ics_pos(&link, static_cast<uint32_t>(id), static_cast<uint32_t>(last_sent));
    }

    std::unique_ptr<e2e::Peer> peer;
    ICSData link{};

private:
    bool open_ = false;
};

TEST_P(SimMotion, ScanListsExactlyTheServosOnTheLine) {
    ASSERT_TRUE(robot("servos=0,1,6,13,31"));
    halvo::motion::ScanOptions options;
    options.reply_timeout_us = reply_timeout_us();
    const auto t0 = steady_clock::now();
    const auto found = halvo::motion::scan(&link, options);
    const auto took = steady_clock::now() - t0;
    std::vector<int> ids;
    for (const auto& s : found) {
        ids.push_back(s.id);
        EXPECT_EQ(s.position, 7500) << s.id;
        EXPECT_EQ(s.stretch, 60) << s.id;
        EXPECT_EQ(s.speed, 100) << s.id;
        EXPECT_EQ(s.current, 2) << s.id;
    }
    EXPECT_EQ(ids, (std::vector<int>{0, 1, 6, 13, 31}));
    if (GetParam() == Way::InProcess) {
        EXPECT_LT(took, milliseconds(1000)) << "27 missing IDs at a few ms each";
    }
}

TEST_P(SimMotion, GoToBringsEveryServoToItsTarget) {
    ASSERT_TRUE(robot("pace:servos=1,2,3,4,5,6,7,8"));
    std::map<int, int> targets;
    for (int id = 1; id <= 8; ++id) targets[id] = id % 2 ? 7500 + 250 * id : 7500 - 250 * id;
    const PlayResult r = halvo::motion::go_to(&link, targets, 300, Profile::minjerk, at_rate(100));
    ASSERT_EQ(r.error, "");
    EXPECT_FALSE(r.stopped);
    EXPECT_TRUE(r.missing_ids.empty());
    EXPECT_EQ(r.bad_replies, 0);
    ASSERT_GE(r.frames.size(), 5u);
    const auto& first = r.frames.front();
    const auto& last = r.frames.back();
    for (std::size_t i = 0; i < r.ids.size(); ++i) {
        const int id = r.ids[i];
        EXPECT_EQ(first.commanded[i], 7500) << "starts where the servo reported being";
        EXPECT_EQ(last.commanded[i], targets[id]);
        // At its last report the servo lagged the previous frame's command by
        // at most what it covers from that command to its reply: the time
        // between the frames and up to a frame's exchanges, which a loaded
        // host (CI, a sanitizer build) can stretch to tens of ms.
        const auto& before = r.frames[r.frames.size() - 2];
        const double reach = (last.t_ms - before.t_ms + 50) * kUnitsPerMsAtSpeed100;
        EXPECT_LE(std::abs(last.reported[i] - before.commanded[i]), reach) << id;
    }
    std::this_thread::sleep_for(milliseconds(50));
    for (const auto& [id, target] : targets) EXPECT_EQ(where(id, target), target) << id;
}

TEST_P(SimMotion, StopFromAnotherThreadHoldsEachServoWhereItWasSent) {
    ASSERT_TRUE(robot("pace:servos=1,2,3,4"));
    halvo::motion::Trajectory t;
    t.add_keyframe(0, {{1, 7500}, {2, 7500}, {3, 7500}, {4, 7500}}, Profile::step);
    t.add_keyframe(10000, {{1, 9500}, {2, 5500}, {3, 9000}, {4, 6000}}, Profile::linear);
    halvo::motion::Player player;
    const PlayOptions options = at_rate(50);
    PlayResult r;
    steady_clock::time_point ended;
    std::thread play([&] {
        r = player.play(&link, t, options);
        ended = steady_clock::now();
    });
    std::this_thread::sleep_for(milliseconds(300));
    const auto stopped_at = steady_clock::now();
    player.stop();
    play.join();
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.error, "");
    EXPECT_LT(ended - stopped_at, milliseconds(200)) << "within a frame of 20 ms, with room";
    ASSERT_GE(r.frames.size(), 5u);
    std::this_thread::sleep_for(milliseconds(50));
    for (std::size_t i = 0; i < r.ids.size(); ++i) {
        // A stop between two exchanges of a frame leaves the rest of that
        // frame unsent: each servo's last is the last frame that sent it.
        int sent = -1;
        for (const auto& f : r.frames)
            if (f.commanded[i] != -1) sent = f.commanded[i];
        EXPECT_NE(sent, 7500) << "it had moved on";
        EXPECT_EQ(where(r.ids[i], sent), sent) << r.ids[i];
    }
}

TEST_P(SimMotion, AMissingServoIsSkippedWithinAFewMilliseconds) {
    ASSERT_TRUE(robot("servos=1,2"));
    halvo::motion::Trajectory t;
    t.add_keyframe(0, {{1, 7500}, {2, 7500}, {3, 7500}}, Profile::step);
    t.add_keyframe(200, {{1, 8000}, {2, 7000}, {3, 8000}}, Profile::linear);
    const PlayResult r = halvo::motion::Player().play(&link, t, at_rate(50));
    EXPECT_EQ(r.missing_ids, (std::vector<int>{3}));
    EXPECT_FALSE(r.stopped);
    ASSERT_GE(r.frames.size(), 2u);
    EXPECT_EQ(r.frames[1].commanded[2], -1);
    EXPECT_EQ(r.frames.back().commanded, (std::vector<int>{8000, 7000, -1}));
}

TEST_P(SimMotion, ServoThatAnswersShortStaysInTheMotion) {
    // Every other reply a byte short: the first (go_to's question) whole,
    // then every frame's answer in turn.
    ASSERT_TRUE(robot("cut=2:servos=5"));
    PlayOptions options = at_rate(100);
    options.on_missing = halvo::motion::OnMissing::stop;
    const PlayResult r = halvo::motion::go_to(&link, {{5, 8000}}, 200, Profile::linear, options);
    EXPECT_EQ(r.error, "");
    EXPECT_FALSE(r.stopped);
    EXPECT_TRUE(r.missing_ids.empty());
    ASSERT_GE(r.frames.size(), 2u);
    int unanswered = 0;
    for (const auto& f : r.frames) {
        EXPECT_NE(f.commanded[0], -1) << "sent in every frame at " << f.t_ms;
        unanswered += f.reported[0] == -1;
    }
    EXPECT_GE(r.bad_replies, 1);
    EXPECT_EQ(r.bad_replies, unanswered);
    EXPECT_EQ(r.frames.back().commanded, (std::vector<int>{8000}));
}

INSTANTIATE_TEST_SUITE_P(Ways, SimMotion, testing::ValuesIn(e2e::ways()),
                         [](const testing::TestParamInfo<Way>& info) {
                             return e2e::way_name(info.param);
                         });

}  // namespace
