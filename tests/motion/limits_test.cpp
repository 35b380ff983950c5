// Limits: a table of paths that ask too much in each way there is, and what
// comes out stretched or refused; the shortest moves; spline blends, with
// their continuity at the via-points and their exact ends.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "halvo4_motion.hpp"

namespace {

using halvo::motion::check_limits;
using halvo::motion::fit_to_limits;
using halvo::motion::JointLimits;
using halvo::motion::LimitError;
using halvo::motion::LimitTable;
using halvo::motion::Profile;
using halvo::motion::shortest_move_ms;
using halvo::motion::TooFast;
using halvo::motion::Trajectory;
using halvo::motion::with_soft_start;

// One keyframe of servo 1. The profile is that of the way from the keyframe before, so on the
// first one it has no effect.
struct Segment {
    double t_ms;
    int position;
    Profile profile;
};

Trajectory of(const std::vector<Segment>& segments) {
    Trajectory t;
    for (const Segment& s : segments) t.add_keyframe(s.t_ms, {{1, s.position}}, s.profile);
    return t;
}

// The refusal is compared as whole text, so it fixes the segment number, the times, the units and
// the rounding of the message as well.
struct LimitCase {
    const char* name;
    std::vector<Segment> path;
    JointLimits limits;
    double stretched_duration;  // < 0: refused even when stretching
    std::string refusal;        // the first issue, refusing
};

// The elbow's limits (built by a call: mingw-w64's GCC 12 takes a
// std::string inside a braced table for uninitialized).
JointLimits elbow(double speed = 10, double accel = 0.1, int low = 3500, int high = 11500) {
    JointLimits l;
    l.min_position = low;
    l.max_position = high;
    l.max_speed = speed;
    l.max_accel = accel;
    l.joint = "elbow";
    return l;
}
// Has to stay above kLimitCases, which copies it: objects in one source file are initialized in
// the order they are defined.
const JointLimits kElbow = elbow();

class Limits : public testing::TestWithParam<LimitCase> {};

// Runs each path both ways: refusing must throw with the expected text, and stretching must give
// the shortest duration that fits, or throw as well where more time cannot help.
TEST_P(Limits, AreStretchedToTheShortestThatFitsOrRefused) {
    const LimitCase& c = GetParam();
    const Trajectory t = of(c.path);
    const LimitTable table{{1, c.limits}};
    try {
        fit_to_limits(t, table, TooFast::refuse);
        FAIL() << "not refused";
    } catch (const LimitError& e) {
        EXPECT_EQ(std::string(e.what()), c.refusal);
        EXPECT_EQ(e.issues().front().id, 1);
        EXPECT_EQ(e.issues().front().joint, "elbow");
    }
    // A step has no finite speed at any duration, and a position outside the joint stays outside
    // however slowly it is reached, so stretching throws for these too.
    if (c.stretched_duration < 0) {
        EXPECT_THROW(fit_to_limits(t, table, TooFast::stretch), LimitError);
        return;
    }
    double more = 0;
    const Trajectory fitted = fit_to_limits(t, table, TooFast::stretch, &more);
    EXPECT_NEAR(fitted.duration_ms(), c.stretched_duration, c.stretched_duration * 1e-6);
    EXPECT_NEAR(more, c.stretched_duration - t.duration_ms(), 1e-3);
    // The stretched path must pass the check itself, so rounding may not leave it a hair above the
    // limit. The text after the operator is evaluated only on failure, when there is an issue to
    // index.
    EXPECT_TRUE(check_limits(fitted, table).empty()) << check_limits(fitted, table)[0].text;
    ASSERT_EQ(fitted.keyframes().size(), t.keyframes().size());
    // Stretching may change the times only.
    for (std::size_t i = 0; i < t.keyframes().size(); ++i)
        EXPECT_EQ(fitted.keyframes()[i].positions, t.keyframes()[i].positions) << "same poses";
}

// Minjerk peaks at 1.875 times the mean speed: 1000 units in 100 ms give 18.75, so a limit of 10
// needs 187.5 ms. Eased peaks at pi/2 times the mean, giving 15.71 and 50 pi ms. Minjerk's peak
// acceleration is 5.7735 (10 over the square root of 3) times distance over time squared. Rows
// with an acceleration limit of 10 raise it so that speed alone decides. In OnlyTheSecondSegment,
// 1100 units need 110 ms, and the first 1000 ms stay as they are.
const LimitCase kLimitCases[] = {
    {"LinearTooFast",
     {{0, 7500, Profile::step}, {100, 9500, Profile::linear}},
     kElbow,
     200,
     "servo 1 (elbow), segment 1 (0-100 ms): speed 20 units/ms is above its 10"},
    {"MinjerkSpeed",
     {{0, 7500, Profile::step}, {100, 8500, Profile::minjerk}},
     elbow(10, 10),
     187.5,
     "servo 1 (elbow), segment 1 (0-100 ms): speed 18.75 units/ms is above its 10"},
    {"MinjerkAcceleration",
     {{0, 7500, Profile::step}, {1000, 9500, Profile::minjerk}},
     elbow(10, 0.01),
     std::sqrt(5.773502691896258 * 2000 / 0.01),
     "servo 1 (elbow), segment 1 (0-1000 ms): acceleration 0.01155 units/ms^2 is above its 0.01"},
    {"EasedSpeed",
     {{0, 7500, Profile::step}, {100, 8500, Profile::eased}},
     elbow(10, 10),
     50 * 3.14159265358979323846,
     "servo 1 (elbow), segment 1 (0-100 ms): speed 15.71 units/ms is above its 10"},
    {"OnlyTheSecondSegment",
     {{0, 7500, Profile::step}, {1000, 8500, Profile::linear}, {1100, 9600, Profile::linear}},
     kElbow,
     1110,
     "servo 1 (elbow), segment 2 (1000-1100 ms): speed 11 units/ms is above its 10"},
    {"Step",
     {{0, 7500, Profile::step}, {100, 9500, Profile::step}},
     kElbow,
     -1,
     "servo 1 (elbow), segment 1 (0-100 ms): a step of 2000 units asks for an unbounded speed "
     "(use another profile)"},
    {"OutsideTheJoint",
     {{0, 7500, Profile::step}, {1000, 9500, Profile::linear}},
     elbow(10, 0.1, 6000, 9000),
     -1,
     "servo 1 (elbow), segment 1 (0-1000 ms): position 9500 is outside its limits 6000-9000"},
};

INSTANTIATE_TEST_SUITE_P(Table, Limits, testing::ValuesIn(kLimitCases),
                         [](const testing::TestParamInfo<LimitCase>& i) { return i.param.name; });

// The move peaks at 1.875 units/ms and about 0.0058 units/ms^2, well inside 10 and 0.1, so the
// duration must stay at exactly 1000 ms.
TEST(LimitsCheck, WithinTheLimitsNothingChanges) {
    const Trajectory t = of({{0, 7500, Profile::step}, {1000, 8500, Profile::minjerk}});
    const LimitTable table{{1, kElbow}};
    EXPECT_TRUE(check_limits(t, table).empty());
    EXPECT_EQ(fit_to_limits(t, table, TooFast::refuse).duration_ms(), 1000);
    EXPECT_TRUE(check_limits(t, {}).empty()) << "a servo with no limits is not limited";
}

TEST(LimitsCheck, ASplineRunIsStretchedEvenlyToItsShortest) {
    const Trajectory t = of({{0, 7500, Profile::step},
                             {100, 8500, Profile::spline},
                             {200, 7000, Profile::spline},
                             {400, 9000, Profile::spline}});
    // The huge acceleration limit leaves speed as the only thing that can bind.
    const LimitTable table{{1, {3500, 11500, 10, 1e9, ""}}};
    const Trajectory fitted = fit_to_limits(t, table, TooFast::stretch);
    // In a spline run the speed at a via-point depends on the segments on both sides, so
    // stretching one segment alone would change the shape of the path. One factor has to fit all
    // three.
    const double factor = fitted.duration_ms() / t.duration_ms();
    for (std::size_t i = 1; i < 4; ++i)
        EXPECT_NEAR(fitted.keyframes()[i].t_ms, t.keyframes()[i].t_ms * factor, 1e-6);
    double peak = 0;
    // Samples the speed every 0.25 ms. The peak must come close to 10 from either side: above it
    // the limit is broken, below it the path was stretched more than needed.
    for (double ms = 0; ms <= fitted.duration_ms(); ms += 0.25)
        peak = std::max(peak, std::fabs(fitted.velocity_at(1, ms)));
    EXPECT_NEAR(peak, 10, 0.01) << "no longer than the limit makes it";
}

// The slower of the two limits decides. For 2000 units of minjerk, speed needs 1.875 * 2000 / 10 =
// 375 ms and acceleration about 340 ms, so 375 wins. The sign of the distance does not matter, and
// no distance takes no time.
TEST(LimitsCheck, ShortestMoves) {
    EXPECT_DOUBLE_EQ(shortest_move_ms(Profile::linear, 2000, kElbow), 200);
    EXPECT_DOUBLE_EQ(shortest_move_ms(Profile::minjerk, -2000, kElbow), 375);
    EXPECT_DOUBLE_EQ(shortest_move_ms(Profile::minjerk, 0, kElbow), 0);
    // Here acceleration decides: about 760 ms, against under 19 ms for a speed of 100.
    const JointLimits slow_start{3500, 11500, 100, 0.01, ""};
    EXPECT_NEAR(shortest_move_ms(Profile::minjerk, 1000, slow_start),
                std::sqrt(5.773502691896258 * 1000 / 0.01), 1e-9);
    // Among several servos the slowest sets the time. Servo 1 needs about 240 ms for its
    // acceleration. Servo 2 has no entry in the table, yet a shortest time still needs some speed,
    // so the servo's own top speed is used.
    EXPECT_DOUBLE_EQ(shortest_move_ms(Profile::minjerk, {{1, 7500}, {2, 7500}},
                                      {{1, 8500}, {2, 3500}}, {{1, kElbow}}),
                     std::sqrt(5.773502691896258 * 1000 / 0.1))
        << "servo 1's acceleration; servo 2 at the ICS top speed would take 234 ms";
}

// The lead-in is a minjerk move from 9500 to the first pose at 7500, and 2000 units take 375 ms.
// It goes in front, so the old keyframes move later by that time and keep their spacing.
TEST(LimitsCheck, SoftStartLeadsIntoTheFirstKeyframe) {
    const Trajectory t = of({{0, 7500, Profile::step}, {100, 8000, Profile::linear}});
    const Trajectory s = with_soft_start(t, {{1, 9500}}, {{1, kElbow}});
    ASSERT_EQ(s.keyframes().size(), 3u);
    EXPECT_EQ(s.position_at(1, 0), 9500);
    const double lead = s.keyframes()[1].t_ms;
    EXPECT_NEAR(lead, 375, 1e-3);
    EXPECT_EQ(s.keyframes()[1].profile, Profile::minjerk);
    EXPECT_EQ(s.position_at(1, lead), 7500);
    EXPECT_EQ(s.position_at(1, lead + 100), 8000);
}

// ---- Blends ------------------------------------------------------------

Trajectory wave() {
    // Two joints through 8 via-points, a quarter turn apart.
    Trajectory t;
    t.add_keyframe(0, {{1, 7500}, {2, 8500}}, Profile::step);
    for (int i = 1; i <= 8; ++i) {
        const int a = i % 2 ? 9000 : 6000;
        const int b = (i + 1) % 4 < 2 ? 9000 : 6000;
        // The extra 0, 30 or 60 ms makes the segments uneven (230, 230, 140 ms and so on), so
        // continuity cannot come from equal spacing. Servo 1 turns round at each via-point, while
        // servo 2 changes its target at every other one.
        t.add_keyframe(200.0 * i + (i % 3) * 30, {{1, a}, {2, b}}, Profile::spline);
    }
    return t;
}

TEST(Blend, SpeedAndAccelerationAreContinuousAtEveryViaPoint) {
    const Trajectory t = wave();
    const double h = 1e-3;
    // Leaves out the first and last keyframes, which have a segment on one side only.
    for (std::size_t i = 1; i + 1 < t.keyframes().size(); ++i) {
        const double at = t.keyframes()[i].t_ms;
        for (int id : {1, 2}) {
            const double left = (t.exact_at(id, at) - t.exact_at(id, at - h)) / h;
            const double right = (t.exact_at(id, at + h) - t.exact_at(id, at)) / h;
            EXPECT_NEAR(left, right, 1e-2) << "speed, servo " << id << " at " << at;
            // Second differences with a step of 1 ms, so there is no square of the step to divide
            // by. The tiny step used for speed would drown them in rounding error.
            const double a_left =
                (t.exact_at(id, at) - 2 * t.exact_at(id, at - 1) + t.exact_at(id, at - 2));
            const double a_right =
                (t.exact_at(id, at + 2) - 2 * t.exact_at(id, at + 1) + t.exact_at(id, at));
            // The two estimates are centred 1 ms before and 1 ms after the via-point, so they
            // differ a little even on a smooth curve. The tolerance is relative for large values,
            // with a fixed part for those near zero.
            EXPECT_NEAR(a_left, a_right, 0.02 * std::max(1.0, std::fabs(a_left)) + 0.01)
                << "acceleration, servo " << id << " at " << at;
        }
    }
}

TEST(Blend, EndsAreExactAndAtRestAndItNeverStopsBetween) {
    const Trajectory t = wave();
    for (const auto& k : t.keyframes())
        for (const auto& [id, p] : k.positions) EXPECT_EQ(t.position_at(id, k.t_ms), p);
    EXPECT_NEAR(t.velocity_at(1, t.keyframes()[0].t_ms + 1e-6), 0, 0.05);
    EXPECT_NEAR(t.velocity_at(2, t.duration_ms()), 0, 0.05);
    for (double ms = 1; ms < t.duration_ms() - 1; ms += 1) {
        // One servo alone does pass through zero speed where it turns round. The combined speed is
        // near zero only if both rest at once, which may happen only at the ends; the loop stays 1
        // ms clear of those.
        const double v = std::hypot(t.velocity_at(1, ms), t.velocity_at(2, ms));
        EXPECT_GT(v, 0.1) << "stopped at " << ms << " ms";
    }
}

// With no neighbours to blend with, the segment starts and ends at rest, so Trajectory must agree
// with the plain interpolate call for the same profile. The quarter point is checked too, because
// the halfway value of 7500 would also fit a straight line.
TEST(Blend, ALoneSplineSegmentIsTheSmoothStep) {
    Trajectory t;
    t.add_keyframe(0, {{1, 5000}}, Profile::step);
    t.add_keyframe(100, {{1, 10000}}, Profile::spline);
    EXPECT_EQ(t.position_at(1, 50), 7500);
    EXPECT_EQ(t.position_at(1, 25), halvo::motion::interpolate(Profile::spline, 5000, 10000, 0.25));
}

}  // namespace
