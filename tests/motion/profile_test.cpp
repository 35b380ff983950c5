// Interpolation profiles and trajectories built in code: exact ends, the
// shape of each curve, the range every commanded position stays in.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <stdexcept>

#include "halvo4_motion.hpp"

namespace {

using halvo::motion::interpolate;
using halvo::motion::Profile;
using halvo::motion::profile_fraction;
using halvo::motion::Trajectory;

// Checks motion from the single curve up to the whole trajectory. profile_fraction gives the share
// of the way covered at a fraction u of a segment, interpolate turns that share into a whole
// position between two ends, and Trajectory finds the segment for a time and servo. Rules that
// hold for all four profiles run as one parameterized suite over the table of curves, while a
// second table pins single values that tell the curves apart. The last tests build trajectories
// keyframe by keyframe and need no pose file.
struct Curve {
    Profile profile;
    const char* name;
};

class EveryProfile : public testing::TestWithParam<Curve> {};

TEST_P(EveryProfile, EndsAreExact) {
    const Profile p = GetParam().profile;
    EXPECT_EQ(profile_fraction(p, 1.0), 1.0);
    // Both ends lie inside 3500-11500, so clamping can't hide an end that is off by one.
    EXPECT_EQ(interpolate(p, 4001, 10999, 0.0), 4001);
    EXPECT_EQ(interpolate(p, 4001, 10999, 1.0), 10999);
    EXPECT_EQ(interpolate(p, 10999, 4001, 1.0), 4001);
    EXPECT_EQ(interpolate(p, 4001, 10999, -0.5), 4001) << "before the segment: its start";
    EXPECT_EQ(interpolate(p, 4001, 10999, 1.5), 10999) << "after it: its end";
    // NaN compares false with everything and its conversion to int is undefined, so it needs an
    // answer of its own: the start of the segment.
    EXPECT_EQ(interpolate(p, 4001, 10999, std::nan("")), 4001);
}

TEST_P(EveryProfile, NeverTurnsBack) {
    const Profile p = GetParam().profile;
    // The sign of the direction. Multiplying each difference by it lets one check serve the rising
    // and the falling sweep.
    for (int from_to : {+1, -1}) {
        const int from = from_to > 0 ? 3500 : 11500;
        const int to = from_to > 0 ? 11500 : 3500;
        int last = from;
        for (int i = 0; i <= 1000; ++i) {
            const int x = interpolate(p, from, to, i / 1000.0);
            // Zero is allowed, since step stands still until its jump at u = 1 and rounding can
            // give two neighbouring samples the same position.
            EXPECT_GE((x - last) * from_to, 0) << "at u = " << i / 1000.0;
            last = x;
        }
    }
}

TEST_P(EveryProfile, StaysInTheServoRange) {
    const Profile p = GetParam().profile;
    for (int i = 0; i <= 10; ++i) {
        // Both ends lie outside the servo range, so the result has to be clamped whatever the
        // profile does between them.
        const int x = interpolate(p, 0, 16383, i / 10.0);
        EXPECT_GE(x, halvo::motion::kMinPosition);
        EXPECT_LE(x, halvo::motion::kMaxPosition);
    }
    EXPECT_EQ(interpolate(p, 0, 16383, 0.0), 3500) << "0 would free the servo";
    EXPECT_EQ(interpolate(p, 0, 16383, 1.0), 11500) << "16383 would hold it";
}

INSTANTIATE_TEST_SUITE_P(Profiles, EveryProfile,
                         testing::Values(Curve{Profile::linear, "linear"},
                                         Curve{Profile::minjerk, "minjerk"},
                                         Curve{Profile::eased, "eased"},
                                         Curve{Profile::step, "step"}),
                         [](const testing::TestParamInfo<Curve>& info) { return info.param.name; });

// Points on each curve: the values that tell the curves apart.
struct Point {
    Profile profile;
    double u;
    int expected;  // from 5000 to 10000
};

class CurvePoints : public testing::TestWithParam<Point> {};

TEST_P(CurvePoints, Value) {
    const Point& p = GetParam();
    // Results are rounded to the nearest position, not cut off: minjerk at 0.25 gives 5000 +
    // 0.103515625 * 5000 = 5517.58, so 5518.
    EXPECT_EQ(interpolate(p.profile, 5000, 10000, p.u), p.expected);
}

// Linear and minjerk agree at the middle, so only the quarter points separate them. Step is
// sampled just before its end and at it, to show that the jump comes at u = 1 and not earlier.
INSTANTIATE_TEST_SUITE_P(
    Shapes, CurvePoints,
    testing::Values(Point{Profile::linear, 0.25, 6250}, Point{Profile::linear, 0.5, 7500},
                    // 10u^3 - 15u^4 + 6u^5: 0.103515625 at a quarter, a half
                    // at the middle.
                    Point{Profile::minjerk, 0.25, 5518}, Point{Profile::minjerk, 0.5, 7500},
                    Point{Profile::minjerk, 0.75, 9482},
                    // sin(u pi / 2), as servo_sweep's eased sweep.
                    Point{Profile::eased, 0.5, 8536}, Point{Profile::eased, 0.25, 6913},
                    Point{Profile::step, 0.999, 5000}, Point{Profile::step, 1.0, 10000}));

// Near zero the curve is about 10u^3, so doubling a small u multiplies the fraction by nearly 8,
// which is the ratio the last check looks for.
TEST(MinJerk, SymmetricAboutItsMiddleWithFlatEnds) {
    for (int i = 0; i <= 100; ++i) {
        const double u = i / 100.0;
        EXPECT_NEAR(
            profile_fraction(Profile::minjerk, u) + profile_fraction(Profile::minjerk, 1 - u), 1.0,
            1e-12);
    }
    // Zero speed at the ends: the first and last step of a thousand barely move.
    const double h = 1e-3;
    // With h = 0.001 the quotient is about 10h^2 = 0.00001, well under the limit; a linear profile
    // would give 1.
    EXPECT_LT(profile_fraction(Profile::minjerk, h) / h, 1e-4);
    EXPECT_LT((1 - profile_fraction(Profile::minjerk, 1 - h)) / h, 1e-4);
    // Zero acceleration: the speed near the ends grows with u squared.
    EXPECT_NEAR(profile_fraction(Profile::minjerk, 2 * h) / profile_fraction(Profile::minjerk, h),
                8.0, 0.05);
}

TEST(ProfileNames, ParseEachAndNothingElse) {
    for (const char* name : {"linear", "minjerk", "eased", "step"}) {
        Profile p = Profile::step;
        ASSERT_TRUE(halvo::motion::parse_profile(name, &p)) << name;
        EXPECT_STREQ(halvo::motion::profile_name(p), name);
    }
    // Starts at a value other than the enum's use above, so the check after the loop can show that
    // a refused name leaves the output alone.
    Profile untouched = Profile::eased;
    for (const char* name : {"", "Linear", "min-jerk", "linear ", "cubic"})
        EXPECT_FALSE(halvo::motion::parse_profile(name, &untouched)) << name;
    EXPECT_EQ(untouched, Profile::eased);
}

TEST(TrajectoryInCode, ServoNotNamedKeepsItsLastPosition) {
    Trajectory t;
    t.add_keyframe(0, {{1, 5000}, {2, 6000}}, Profile::step);
    t.add_keyframe(100, {{1, 6000}}, Profile::linear);  // servo 2 not named: it stays
    t.add_keyframe(200, {{1, 6000}, {2, 8000}}, Profile::linear);
    EXPECT_EQ(t.ids(), (std::vector<int>{1, 2}));
    EXPECT_EQ(t.duration_ms(), 200);
    // Halfway from 5000 to 6000. The profile of the keyframe being approached shapes the segment:
    // the step of keyframe 0 would still give 5000 here.
    EXPECT_EQ(t.position_at(1, 50), 5500);
    // The move to 8000 may not start before keyframe 100. Interpolating straight from keyframe 0
    // to 200 would give 6500 here.
    EXPECT_EQ(t.position_at(2, 50), 6000);
    EXPECT_EQ(t.position_at(2, 100), 6000);
    EXPECT_EQ(t.position_at(2, 150), 7000) << "moves from keyframe 100 to 200";
    EXPECT_EQ(t.position_at(2, 500), 8000) << "after the end: the last position";
    EXPECT_EQ(t.position_at(1, -5), 5000);
    EXPECT_EQ(t.position_at(3, 50), -1) << "not in the trajectory";
}

TEST(TrajectoryInCode, ServoFirstNamedLaterStandsAtItsFirstPosition) {
    Trajectory t;
    t.add_keyframe(0, {{1, 5000}});
    t.add_keyframe(100, {{1, 6000}, {4, 9000}});
    t.add_keyframe(200, {{4, 7000}}, Profile::minjerk);
    // Servo 4 is first named at 100 ms, yet an earlier time gives that first position and not the
    // -1 of an unknown servo.
    EXPECT_EQ(t.position_at(4, 0), 9000);
    EXPECT_EQ(t.position_at(4, 100), 9000);
    EXPECT_EQ(t.position_at(4, 150), 8000);
    EXPECT_EQ(t.position_at(1, 150), 6000);
}

TEST(TrajectoryInCode, TakesEveryIdOfTheLine) {
    for (const int id : {0, 1, 30, 31}) {
        Trajectory t;
        EXPECT_NO_THROW(t.add_keyframe(0, {{id, 5000}})) << id;
        EXPECT_EQ(t.ids(), std::vector<int>{id});
    }
}

TEST(TrajectoryInCode, RefusesBadKeyframesAndClampsPositions) {
    Trajectory t;
    EXPECT_THROW(t.add_keyframe(-1, {{1, 5000}}), std::invalid_argument);
    // A plain test for a negative time would let NaN through, because every ordered comparison
    // with it is false.
    EXPECT_THROW(t.add_keyframe(std::nan(""), {{1, 5000}}), std::invalid_argument);
    EXPECT_THROW(t.add_keyframe(0, {{32, 5000}}), std::invalid_argument);
    EXPECT_THROW(t.add_keyframe(0, {{-1, 5000}}), std::invalid_argument);
    EXPECT_TRUE(t.empty()) << "nothing added by a refused keyframe";
    // The first keyframe may come later than 0 ms. Positions out of range are clamped here, while
    // the pose file reader refuses them.
    t.add_keyframe(10, {{1, 20000}, {2, 0}});
    EXPECT_THROW(t.add_keyframe(10, {{1, 5000}}), std::invalid_argument) << "same time";
    EXPECT_THROW(t.add_keyframe(5, {{1, 5000}}), std::invalid_argument) << "earlier";
    EXPECT_EQ(t.keyframes().size(), 1u);
    EXPECT_EQ(t.position_at(1, 10), 11500);
    EXPECT_EQ(t.position_at(2, 10), 3500);
}

}  // namespace
