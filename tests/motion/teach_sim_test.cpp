// Teaching by hand on the simulated humanoid (robots/sim-humanoid.yaml),
// whose free servos a scripted hand moves (sim option hand=MS): free,
// sample, capture at an interval and on demand, write the pose file with
// joint names, read it back, and play it back within the servos' reach.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>

#include "halvo4_motion.h"
#include "halvo4_motion.hpp"
#include "peer.h"
#include "process.h"

namespace {

using halvo::motion::Frame;
using halvo::motion::PlayOptions;
using halvo::motion::PlayResult;
using halvo::motion::RobotDescription;
using halvo::motion::Teacher;
using halvo::motion::TeachOptions;
using halvo::motion::TeachResult;
using halvo::motion::Trajectory;

const std::string kRobot = HALVO_ROBOTS_DIR "/sim-humanoid.yaml";
// The left arm: shoulder pitch and roll, elbow.
const std::vector<int> kArm = {3, 5, 7};

class Teach : public testing::Test {
protected:
    void SetUp() override {
        peer = std::make_unique<e2e::Peer>(e2e::Way::InProcess, "robot=" + kRobot + ":hand=2000");
        ASSERT_TRUE(peer->ready()) << peer->problem();
        open_ = ics_init(&link) == 0;
        ASSERT_TRUE(open_) << link.error;
    }
    void TearDown() override {
        if (open_) ics_close(&link);
        peer.reset();
    }

    TeachResult teach(Teacher& teacher, TeachOptions options) {
        return teacher.teach(&link, options);
    }

    std::unique_ptr<e2e::Peer> peer;
    ICSData link{};
    bool open_ = false;
};

TEST_F(Teach, SamplesWhatTheHandDoesAndCapturesKeyframes) {
    Teacher teacher;
    TeachOptions options;
    options.ids = kArm;
    options.duration_ms = 1000;
    options.capture_every_ms = 100;
    std::size_t seen = 0;
    bool asked = false;
    int low = 20000;
    int high = 0;
    std::vector<halvo::motion::TeachSample> spread;  // every 100th
    options.on_sample = [&](const halvo::motion::TeachSample& s) {
        ++seen;
        if (s.t_ms >= 450 && !asked) teacher.capture();  // one on demand, between the interval's
        asked = asked || s.t_ms >= 450;
        ASSERT_EQ(s.positions.size(), 3u);
        if (seen % 100 == 0) spread.push_back(s);
        low = std::min(low, s.positions[0]);
        high = std::max(high, s.positions[0]);
    };
    const TeachResult r = teach(teacher, options);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.ids, kArm);
    EXPECT_TRUE(r.missing_ids.empty());
    EXPECT_EQ(seen, r.samples_taken);
    EXPECT_GT(r.samples_taken, 100u) << "back to back, the line's rate";
    EXPECT_EQ(r.samples.size(), std::min(r.samples_taken, options.keep_samples));
    // The start, ten intervals, the one asked for, the end (which may fall
    // on the last interval); a host that stalls the test past an interval
    // skips it rather than bunch keyframes.
    const std::size_t keyframes = r.taught.keyframes().size();
    EXPECT_GE(keyframes, 10u);
    EXPECT_LE(keyframes, 13u);
    // The hand moved them: over a second of a 2 s swing, far.
    EXPECT_GT(high - low, 1000);
    // The taught motion goes through what was sampled; it starts and ends
    // at rest, where the hand moved: not in its first and last two segments.
    const auto& k = r.taught.keyframes();
    int checked = 0;
    for (const auto& s : spread) {
        if (s.t_ms < k[2].t_ms || s.t_ms > k[k.size() - 3].t_ms) continue;
        ++checked;
        for (std::size_t i = 0; i < kArm.size(); ++i)
            // A busy host may hold a sample's replies a few ms after its time.
            EXPECT_NEAR(r.taught.position_at(kArm[i], s.t_ms), s.positions[i], 40)
                << "servo " << kArm[i] << " at " << s.t_ms << " ms";
    }
    EXPECT_GT(checked, 10);
}

TEST_F(Teach, APoseFileWithJointNamesPlaysBackWhatWasTaught) {
    const RobotDescription robot = RobotDescription::load(kRobot);
    Teacher teacher;
    TeachOptions options;
    options.ids = kArm;
    options.duration_ms = 800;
    options.capture_every_ms = 50;
    const TeachResult taught = teach(teacher, options);
    ASSERT_EQ(taught.error, "");

    // A folder of its own: the other builds' suites run this test too.
    const e2e::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string path = dir / "taught_wave.pose";
    taught.taught.save(path, &robot);
    const Trajectory read = Trajectory::load(path, &robot);
    ASSERT_EQ(read.keyframes().size(), taught.taught.keyframes().size());
    for (std::size_t k = 0; k < read.keyframes().size(); ++k)
        for (int id : kArm)
            EXPECT_NEAR(read.keyframes()[k].positions.at(id),
                        taught.taught.keyframes()[k].positions.at(id), 1)
                << "keyframe " << k << ", servo " << id;

    // Played back from where the hand left the arm: each reply is where
    // the frame before sent the servo (it got there within the frame's
    // time; a frame that went out late left it less than that).
    const auto limits = halvo::motion::limits_of(robot);
    PlayOptions play;
    play.rate_hz = 100;
    play.limits = &limits;
    play.soft_start = true;
    const PlayResult r = halvo::motion::Player().play(&link, read, play);
    ASSERT_EQ(r.error, "");
    ASSERT_GT(r.frames.size(), 50u);
    const double lead = r.frames.back().t_ms - read.duration_ms();
    const double period_ms = 1000 / play.rate_hz;
    int checked = 0;
    for (std::size_t f = 1; f < r.frames.size(); ++f) {
        if (r.frames[f - 1].t_ms < lead) continue;  // the soft start's lead-in
        if (r.frames[f].t_ms - r.frames[f - 1].t_ms < 0.9 * period_ms) continue;
        for (std::size_t i = 0; i < kArm.size(); ++i)
            EXPECT_NEAR(r.frames[f].reported[i], r.frames[f - 1].commanded[i], 2)
                << "servo " << kArm[i] << " at " << r.frames[f].t_ms << " ms";
        ++checked;
    }
    EXPECT_GT(checked, 50);
}

TEST_F(Teach, AHandPastAJointsLimitsTeachesTheLimit) {
    halvo::motion::LimitTable limits;
    limits[3].min_position = 7400;  // the hand swings servo 3 1500 units down
    limits[3].max_position = 7600;
    Teacher teacher;
    TeachOptions options;
    options.ids = {3};
    options.duration_ms = 500;
    options.capture_every_ms = 50;
    options.limits = &limits;
    const TeachResult r = teach(teacher, options);
    ASSERT_EQ(r.error, "");
    EXPECT_GT(r.beyond_limits, 0u);
    for (const auto& k : r.taught.keyframes()) {
        EXPECT_GE(k.positions.at(3), 7400);
        EXPECT_LE(k.positions.at(3), 7600);
    }
    EXPECT_EQ(r.taught.keyframes().back().positions.at(3), 7400) << "held at the limit";
    EXPECT_TRUE(halvo::motion::check_limits(r.taught, limits).empty())
        << "it plays within them (a spline's overshoot is kept within as it plays)";
}

TEST_F(Teach, RefusesBadRequestsWithoutFreeingAnything) {
    Teacher teacher;
    TeachOptions options;
    EXPECT_EQ(teach(teacher, options).error, "no servo to teach");
    options.ids = {3, 3};
    EXPECT_EQ(teach(teacher, options).error, "servo ID 3 is given twice");
    options.ids = {3, 40};
    EXPECT_EQ(teach(teacher, options).error, "servo ID 40 is not 0-31");
    options.ids = {30};
    options.duration_ms = 100;
    const TeachResult none = teach(teacher, options);
    EXPECT_EQ(none.error, "no servo to teach answered");
    EXPECT_EQ(none.missing_ids, (std::vector<int>{30}));
}

// The C calls take the limits the C++ teacher takes: a robot's joints, one
// servo's given in code, both (the servo's over the robot's), or none.
// The hand takes servo 3 down from 7500, below 6300 within the teaching.
struct CLimitsCase {
    const char* name;
    bool robot;                                // a description of servo 3 at 7000-8000
    std::optional<std::pair<int, int>> limit;  // hmotion_teacher_limit(3, ...)
    int low;                                   // every keyframe within low-high
    int high;
    bool beyond;  // readings past a limit, taught as the limit
};

void PrintTo(const CLimitsCase& c, std::ostream* os) { *os << c.name; }

class CTeach : public Teach, public testing::WithParamInterface<CLimitsCase> {};

TEST_P(CTeach, KeepsTheReadingsWithinTheLimitsGiven) {
    const CLimitsCase& c = GetParam();
    const e2e::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string yaml = dir / "arm.yaml";
    std::ofstream(yaml) << "halvo-robot: 1\nunits: ics\njoints:\n"
                           "  shoulder: {id: 3, min: 7000, max: 8000, ics_speed: 100, "
                           "max_accel: 1000000}\nhome: {shoulder: 7500}\n";
    char error[512] = "";
    hmotion_robot* robot =
        c.robot ? hmotion_robot_load(yaml.c_str(), error, sizeof error) : nullptr;
    ASSERT_TRUE(robot || !c.robot) << error;
    hmotion_teacher* teacher = hmotion_teacher_new();
    ASSERT_EQ(hmotion_teacher_set_limits(teacher, robot, error, sizeof error), 0) << error;
    if (c.limit) {
        ASSERT_EQ(
            hmotion_teacher_limit(teacher, 3, c.limit->first, c.limit->second, error, sizeof error),
            0)
            << error;
    }
    hmotion_robot_free(robot);  // the table was copied
    const int ids[] = {3};
    int samples = 0;
    hmotion_trajectory* taught =
        hmotion_teach(teacher, &link, ids, 1, 0, 50, 400, &samples, error, sizeof error);
    ASSERT_NE(taught, nullptr) << error;
    EXPECT_GT(samples, 50);
    EXPECT_EQ(hmotion_teacher_beyond_limits(teacher) > 0, c.beyond);
    const std::string path = dir / "taught.pose";
    ASSERT_EQ(hmotion_trajectory_save(taught, path.c_str(), nullptr, error, sizeof error), 0)
        << error;
    const Trajectory read = Trajectory::load(path);
    int lowest = 20000;
    int highest = 0;
    for (const auto& k : read.keyframes()) {
        lowest = std::min(lowest, k.positions.at(3));
        highest = std::max(highest, k.positions.at(3));
    }
    EXPECT_GE(lowest, c.low);
    EXPECT_LE(highest, c.high);
    if (c.beyond) {
        EXPECT_EQ(lowest, c.low) << "taught as the limit";
    } else {
        EXPECT_LT(lowest, 6300) << "nothing kept the hand";
    }
    hmotion_trajectory_free(taught);
    hmotion_teacher_free(teacher);
}

const CLimitsCase kCLimits[] = {
    {"None", false, std::nullopt, 3500, 11500, false},
    {"Robot", true, std::nullopt, 7000, 8000, true},
    {"OneServo", false, std::make_pair(7400, 7600), 7400, 7600, true},
    {"OneServoOverTheRobots", true, std::make_pair(7200, 7600), 7200, 7600, true},
};

INSTANTIATE_TEST_SUITE_P(Limits, CTeach, testing::ValuesIn(kCLimits),
                         [](const testing::TestParamInfo<CLimitsCase>& i) { return i.param.name; });

// A bad limit is refused with the reason, and the table stays as it was.
struct CRefusalCase {
    const char* name;
    int id;
    int min;
    int max;
    const char* message;
};

void PrintTo(const CRefusalCase& c, std::ostream* os) { *os << c.name; }

class CTeachRefusal : public Teach, public testing::WithParamInterface<CRefusalCase> {};

TEST_P(CTeachRefusal, IsNamedAndLeavesTheTable) {
    const CRefusalCase& c = GetParam();
    hmotion_teacher* teacher = hmotion_teacher_new();
    char error[512] = "";
    ASSERT_EQ(hmotion_teacher_limit(teacher, 3, 7400, 7600, error, sizeof error), 0) << error;
    EXPECT_EQ(hmotion_teacher_limit(teacher, c.id, c.min, c.max, error, sizeof error), -1);
    EXPECT_STREQ(error, c.message);
    const int ids[] = {3};
    hmotion_trajectory* taught =
        hmotion_teach(teacher, &link, ids, 1, 0, 50, 300, nullptr, error, sizeof error);
    ASSERT_NE(taught, nullptr) << error;
    EXPECT_GT(hmotion_teacher_beyond_limits(teacher), 0) << "7400-7600 still holds";
    EXPECT_GE(hmotion_trajectory_position_at(taught, 3, 300), 7400);
    hmotion_trajectory_free(taught);
    hmotion_teacher_free(teacher);
}

const CRefusalCase kCRefusals[] = {
    {"IdPast31", 40, 7400, 7600, "servo ID 40 is not 0-31"},
    {"NegativeId", -1, 7400, 7600, "servo ID -1 is not 0-31"},
    {"BelowTheRange", 3, 3000, 7600,
     "servo 3: limits 3000-7600 are not within 3500-11500, low to high"},
    {"AboveTheRange", 3, 7400, 11501,
     "servo 3: limits 7400-11501 are not within 3500-11500, low to high"},
    {"HighBeforeLow", 3, 7600, 7400,
     "servo 3: limits 7600-7400 are not within 3500-11500, low to high"},
};

INSTANTIATE_TEST_SUITE_P(Limits, CTeachRefusal, testing::ValuesIn(kCRefusals),
                         [](const testing::TestParamInfo<CRefusalCase>& i) {
                             return i.param.name;
                         });

TEST(CTeachCalls, WithoutATeacherAreRefused) {
    char error[64] = "";
    EXPECT_EQ(hmotion_teacher_set_limits(nullptr, nullptr, error, sizeof error), -1);
    EXPECT_STREQ(error, "no teacher");
    EXPECT_EQ(hmotion_teacher_limit(nullptr, 3, 7400, 7600, error, sizeof error), -1);
    EXPECT_EQ(hmotion_teacher_beyond_limits(nullptr), -1);
}

}  // namespace
