// Robot descriptions: a table of files, good and broken, each with the
// exact messages the check gives; unit conversion, limits, mirroring; the
// shipped description of the simulated humanoid.
#include "robot_description.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "halvo4_motion.hpp"

namespace {

using halvo::motion::DescriptionError;
using halvo::motion::RobotDescription;

#ifdef HALVO_HAVE_YAML_CPP

const std::string kHead =
    "halvo-robot: 1\n"
    "name: arm\n"
    "units: degrees\n"
    "joints:\n";

// One good joint and the home pose that fits it.
const std::string kJoint =
    "  shoulder: {id: 3, min: -90, max: 90, ics_speed: 127, max_accel: 1000}\n";
const std::string kHome = "home: {shoulder: 0}\n";

// The name becomes the last part of the test's name, so it must be unique in the table and hold
// only letters, digits and underscores, as GoogleTest requires.
struct BrokenCase {
    const char* name;
    std::string text;
    // Compared as a whole and in order: a missing, extra or swapped message fails the case.
    std::vector<std::string> messages;
};

class Broken : public testing::TestWithParam<BrokenCase> {};

TEST_P(Broken, EveryFaultIsOneMessageWithItsLine) {
    const BrokenCase& c = GetParam();
    try {
        RobotDescription::parse(c.text, "arm.yaml");
        FAIL() << "accepted";
    } catch (const DescriptionError& e) {
        EXPECT_EQ(e.messages(), c.messages);
    }
}

// The strings are joined as the program starts, in order of definition, so kHead, kJoint and kHome
// must stay above the table. Apart from SeveralFaults each case expects one message, so a text
// must not gain a second fault by accident. In OutsideRange, 270 degrees span 8000 units, so -140
// degrees is 4148 units below the centre of 7500: 3352, under the lower bound of 3500.
// SeveralFaults shows that reading goes on after the first bad value.
const BrokenCase kBroken[] = {
    {"Empty",
     "",
     {"arm.yaml:1: not a robot description: the first line must be \"halvo-robot: 1\""}},
    {"NotYaml",
     "halvo-robot: 1\njoints: [\n",
     {"arm.yaml:3: not YAML: end of sequence flow not found"}},
    {"NoMagic",
     "name: x\n",
     {"arm.yaml:1: not a robot description: the first line must be \"halvo-robot: 1\""}},
    {"Version",
     "halvo-robot: 2\n",
     {"arm.yaml:1: robot description version \"2\" is not supported (this reader reads 1)"}},
    {"UnknownTopKey",
     kHead + kJoint + kHome + "colour: red\n",
     {"arm.yaml:7: unknown key \"colour\" (halvo-robot, name, units, speed_at_127, joints, home, "
      "mirror)"}},
    {"Units",
     "halvo-robot: 1\nunits: radians\njoints:\n" + kJoint + kHome,
     {"arm.yaml:2: units \"radians\" is neither ics nor degrees"}},
    {"NoJoints", "halvo-robot: 1\nunits: ics\nhome: {}\n", {"arm.yaml:1: no \"joints\""}},
    {"NoHome", kHead + kJoint, {"arm.yaml:1: no \"home\" pose"}},
    {"BadName",
     kHead + "  2nd: {id: 3, min: -9, max: 9, ics_speed: 1, max_accel: 1}\nhome: {}\n",
     {"arm.yaml:5: joint name \"2nd\" must be letters, digits and _, starting with a letter"}},
    {"IdNotNumber",
     kHead + "  a: {id: x, min: -9, max: 9, ics_speed: 1, max_accel: 1}\nhome: {a: 0}\n",
     {"arm.yaml:5: joint a: id \"x\" is not a number"}},
    {"IdRange",
     kHead + "  a: {id: 32, min: -9, max: 9, ics_speed: 1, max_accel: 1}\nhome: {a: 0}\n",
     {"arm.yaml:5: joint a: id 32 is not a whole number 0-31"}},
    {"IdTwice",
     kHead + kJoint + "  elbow: {id: 3, min: -9, max: 9, ics_speed: 1, max_accel: 1}\n" + kHome,
     {"arm.yaml:6: joint elbow: servo ID 3 is joint shoulder's too"}},
    {"NoId",
     kHead + "  a: {min: -9, max: 9, ics_speed: 1, max_accel: 1}\nhome: {a: 0}\n",
     {"arm.yaml:5: joint a: no \"id\""}},
    {"Direction",
     kHead +
         "  a: {id: 1, direction: 2, min: -9, max: 9, ics_speed: 1, max_accel: 1}\nhome: {a: 0}\n",
     {"arm.yaml:5: joint a: direction \"2\" is neither 1 nor -1"}},
    {"Trim",
     kHead +
         "  a: {id: 1, trim: 1500, min: -9, max: 9, ics_speed: 1, max_accel: 1}\nhome: {a: 0}\n",
     {"arm.yaml:5: joint a: trim 1500 is more than 1000 ICS units either way"}},
    {"MaxNotAboveMin",
     kHead + "  a: {id: 1, min: 9, max: 9, ics_speed: 1, max_accel: 1}\nhome: {a: 9}\n",
     {"arm.yaml:5: joint a: max 9 is not above min 9"}},
    {"OutsideRange",
     kHead + "  a: {id: 1, min: -140, max: 9, ics_speed: 1, max_accel: 1}\nhome: {a: 0}\n",
     {"arm.yaml:5: joint a: min -140 is servo position 3352, outside 3500-11500"}},
    {"BothSpeeds",
     kHead +
         "  a: {id: 1, min: -9, max: 9, ics_speed: 1, max_speed: 5, max_accel: 1}\nhome: {a: 0}\n",
     {"arm.yaml:5: joint a: give either max_speed or ics_speed"}},
    {"IcsSpeedRange",
     kHead + "  a: {id: 1, min: -9, max: 9, ics_speed: 128, max_accel: 1}\nhome: {a: 0}\n",
     {"arm.yaml:5: joint a: ics_speed 128 is not a whole number 1-127"}},
    {"NoAccel",
     kHead + "  a: {id: 1, min: -9, max: 9, max_speed: 5}\nhome: {a: 0}\n",
     {"arm.yaml:5: joint a: no \"max_accel\""}},
    {"AccelZero",
     kHead + "  a: {id: 1, min: -9, max: 9, max_speed: 5, max_accel: 0}\nhome: {a: 0}\n",
     {"arm.yaml:5: joint a: max_accel must be above 0"}},
    {"UnknownJointKey",
     kHead +
         "  a: {id: 1, min: -9, max: 9, max_speed: 5, max_accel: 1, colour: red}\nhome: {a: 0}\n",
     {"arm.yaml:5: joint a: unknown key \"colour\" (id, direction, trim, min, max, max_speed, "
      "ics_speed, max_accel)"}},
    {"KeyTwice",
     kHead + "  a: {id: 1, id: 2, min: -9, max: 9, max_speed: 5, max_accel: 1}\nhome: {a: 0}\n",
     {"arm.yaml:5: joint a: \"id\" appears twice"}},
    {"HomeOutside",
     kHead + kJoint + "home: {shoulder: 95}\n",
     {"arm.yaml:6: home: shoulder 95 is outside its limits -90 to 90"}},
    {"HomeUnknown",
     kHead + kJoint + "home: {shoulder: 0, knee: 1}\n",
     {"arm.yaml:6: home: no joint named \"knee\""}},
    {"HomeMissing",
     kHead + kJoint + "home: {}\n",
     {"arm.yaml:6: home: no value for joint shoulder"}},
    {"MirrorUnknown",
     kHead + kJoint + kHome + "mirror:\n  - [shoulder, elbow]\n",
     {"arm.yaml:8: mirror: no joint named \"elbow\""}},
    {"MirrorSelf",
     kHead + kJoint + kHome + "mirror:\n  - [shoulder, shoulder]\n",
     {"arm.yaml:8: mirror: joint shoulder is paired with itself"}},
    {"MirrorNotPair",
     kHead + kJoint + kHome + "mirror:\n  - [shoulder]\n",
     {"arm.yaml:8: mirror: each pair must be [left, right], two joint names"}},
    {"SeveralFaults",
     kHead + "  a: {id: 40, min: -9, max: x, max_speed: 5, max_accel: 1}\nhome: {a: 0}\n",
     {"arm.yaml:5: joint a: id 40 is not a whole number 0-31",
      "arm.yaml:5: joint a: max \"x\" is not a number"}},
};

INSTANTIATE_TEST_SUITE_P(Descriptions, Broken, testing::ValuesIn(kBroken),
                         [](const testing::TestParamInfo<BrokenCase>& i) { return i.param.name; });

// The two arms take different paths: the left has a trim and a speed in degrees a second, the
// right runs in reverse and gives its speed as an ICS value.
TEST(RobotDescription, GoodFileGivesJointsLimitsHomeAndMirror) {
    const RobotDescription d = RobotDescription::parse(
        kHead +
            "  left_arm: {id: 3, trim: 20, min: -90, max: 90, max_speed: 270, max_accel: 2700}\n"
            "  right_arm: {id: 4, direction: -1, min: -90, max: 90, ics_speed: 127, max_accel: "
            "2700}\n"
            "home: {left_arm: 10, right_arm: -10}\n"
            "mirror:\n  - [left_arm, right_arm]\n",
        "arm.yaml");
    EXPECT_EQ(d.name(), "arm");
    ASSERT_EQ(d.joints().size(), 2u);
    const auto* left = d.joint("left_arm");
    const auto* right = d.joint_of_id(4);
    // Both pointers are followed below, so a failed lookup has to end the test here.
    ASSERT_TRUE(left && right);
    EXPECT_EQ(right->name, "right_arm");
    EXPECT_EQ(left->line, 5);
    // 90 degrees = 2666.7 units; trim 20.
    EXPECT_EQ(d.position_of(*left, 90), 7500 + 20 + 2667);
    // Direction -1 turns the offset round: +90 degrees goes 2667 units below the centre, to 4833.
    EXPECT_EQ(d.position_of(*right, 90), 7500 - 2667);
    // Positions are whole units, so the way back is not exact: 2667 units are 90.011 degrees,
    // hence the tolerance.
    EXPECT_NEAR(d.value_of(*right, 7500 - 2667), 90, 0.02);
    const auto limits = d.limits();
    // The trim shifts both ends alike, giving 4853 to 10187 rather than a range centred on 7500.
    EXPECT_EQ(limits.at(3).min_position, 7520 - 2667);
    EXPECT_EQ(limits.at(3).max_position, 7520 + 2667);
    // 270 degrees a second = 8000 units a second = 8 units a ms.
    EXPECT_NEAR(limits.at(3).max_speed, 8.0, 1e-9);
    // 2700 degrees a second squared are 80000 units a second squared; dividing by 1000 twice gives
    // 0.08 units a ms squared.
    EXPECT_NEAR(limits.at(3).max_accel, 8.0 / 100, 1e-9);
    EXPECT_NEAR(limits.at(4).max_speed, 32.0, 1e-9);
    // 10 degrees are 296.3 units, rounded to 296. The right arm's home is -10 with direction -1,
    // so the two signs cancel and its position lies above the centre as well.
    EXPECT_EQ(d.home_positions(), (std::map<int, int>{{3, 7520 + 296}, {4, 7500 + 296}}));
    // The value passes to the partner with its sign unchanged, because direction already reverses
    // the servo: 30 is position 8409 on the left and 6611 on the right.
    EXPECT_EQ(d.mirrored({{"left_arm", 30}}), (std::map<std::string, double>{{"right_arm", 30}}));
}

TEST(RobotDescription, ShippedSimulatedHumanoidIsGood) {
    const RobotDescription d = RobotDescription::load(HALVO_ROBOTS_DIR "/sim-humanoid.yaml");
    EXPECT_EQ(d.joints().size(), 22u);
    EXPECT_EQ(d.mirror_pairs().size(), 10u);
    // With 22 joints and no ID allowed twice, finding each ID from 1 to 22 also shows that there
    // are no others.
    for (int id = 1; id <= 22; ++id) EXPECT_NE(d.joint_of_id(id), nullptr) << id;
}

TEST(RobotDescription, UnreadableFileNamesIt) {
    // Here the faults come back as a list, where parse throws them; the end of the message is the
    // system's own text for a missing file.
    EXPECT_EQ(RobotDescription::check("/nonexistent/robot.yaml"),
              (std::vector<std::string>{
                  "/nonexistent/robot.yaml: cannot open: No such file or directory"}));
}

#else

TEST(RobotDescription, BuildWithoutYamlCppSaysSo) {
    EXPECT_EQ(
        RobotDescription::check("robot.yaml"),
        (std::vector<std::string>{
            "robot.yaml: this build reads no robot descriptions (it was made without yaml-cpp)"}));
}

#endif

}  // namespace
