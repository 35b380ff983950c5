// halvo's studio commands on the simulated humanoid (robots/sim-humanoid.yaml):
// goto as fast as the limits allow and by joint name, a motion too fast for
// a joint refused with the numbers, move with repeats and a soft start,
// teach by hand (the simulator's hand) played back by move, and mirror.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "file_text.h"
#include "halvo_runner.h"

namespace {

using cli_test::run_halvo;

// The same file describes the robot on both sides: the simulator gets it inside the port string
// and halvo gets it through --robot, so joint names, IDs and limits agree. kPort is built from
// this string during start-up, so this one has to be defined first.
const std::string kRobot = HALVO_ROBOTS_DIR "/sim-humanoid.yaml";
const std::string kPort = "sim:robot=" + kRobot + ":hand=2000";

std::string temp_path(const std::string& name) {
    // The process ID keeps test processes running at the same time off each other's files; within
    // one process only the name tells files apart, so each use needs its own.
    return ::testing::TempDir() + "halvo_studio_" + std::to_string(getpid()) + "_" + name;
}

TEST(HalvoStudio, GotoWithoutInTakesTheShortestTimeTheLimitsAllow) {
    const auto r = run_halvo({"--port", kPort, "goto", "3=9000", "--robot", kRobot});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    int id = 0;
    int position = 0;
    // Reads just the first ID=position pair. It is an ASSERT because a failed parse would leave
    // the zeros above to be compared as if they were readings.
    ASSERT_EQ(std::sscanf(r.out.c_str(), "%d=%d", &id, &position), 2) << r.out;
    EXPECT_EQ(id, 3);
    // The last frame goes out as the servo, at its described speed, arrives.
    EXPECT_NEAR(position, 9000, 400);
}

TEST(HalvoStudio, GotoByJointName) {
    const auto r =
        run_halvo({"--port", kPort, "goto", "left_elbow=45", "--in", "300", "--robot", kRobot});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    // rfind with start 0 can match only at the very front, so this asks whether the output begins
    // with "7=": the joint was given by name, and the answer comes back under its servo ID. The
    // position reached is left unchecked.
    EXPECT_EQ(r.out.rfind("7=", 0), 0u) << r.out;
}

TEST(HalvoStudio, TooFastIsRefusedWithTheJointAndTheNumbers) {
    // At 25.2 units/ms, 50 ms covers 1260 units, so a start more than that away from 11000 cannot
    // meet the limit.
    const auto r = run_halvo({"--port", kPort, "goto", "3=11000", "--in", "50", "--robot", kRobot,
                              "--too-fast", "refuse"});
    EXPECT_EQ(r.exit_status, 1);
    // A refused goto prints no position; the whole explanation goes to stderr.
    EXPECT_EQ(r.out, "");
    // The speed itself is left out of the two searches: this one stops just before the number and
    // the next picks up just after it.
    EXPECT_NE(r.err.find("halvo goto: servo 3 (left_shoulder_pitch), segment 1 (0-50 ms): speed "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("units/ms is above its 25.2"), std::string::npos) << r.err;
}

TEST(HalvoStudio, ARefusedDescriptionIsNamedWithItsLine) {
    const std::string bad = temp_path("bad.yaml");
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before halvo opens it. Joint a stands on the third line, hence the ":3:" in every message
    // below.
    std::ofstream(bad) << "halvo-robot: 1\nunits: ics\njoints: {a: {id: 1}}\nhome: {}\n";
    const auto r = run_halvo({"--port", kPort, "goto", "1=8000", "--robot", bad});
    std::remove(bad.c_str());
    EXPECT_EQ(r.exit_status, 2);
    // One run reports all four missing keys rather than stopping at the first, each with file and
    // line. A description that cannot be used ends with status 2, a motion that breaks a limit
    // with 1.
    EXPECT_EQ(r.err, "halvo goto: " + bad + ":3: joint a: no \"min\"\nhalvo goto: " + bad +
                         ":3: joint a: no \"max\"\nhalvo goto: " + bad +
                         ":3: joint a: give either max_speed or ics_speed\nhalvo goto: " + bad +
                         ":3: joint a: no \"max_accel\"\n");
}

TEST(HalvoStudio, TeachThenMoveBackWithASoftStart) {
    const std::string pose = temp_path("taught.pose");
    // Teaching and playing are separate processes, each with a new simulated robot, so the pose
    // file is all that passes from one to the other.
    const auto taught =
        run_halvo({"--port", kPort, "teach", pose, "--joints", "left_shoulder_pitch,left_elbow",
                   "--robot", kRobot, "--for", "600", "--every", "100"});
    ASSERT_EQ(taught.exit_status, 0) << taught.err;
    // The number of keyframes is left open; just the length, 600 ms shown as 0.6, is fixed.
    EXPECT_NE(taught.out.find(" keyframes over 0.6"), std::string::npos) << taught.out;
    const std::string text = file_text(pose);
    // Joints stand in the header by name, in the order --joints gave them, and the first keyframe
    // is a step at time 0.
    EXPECT_EQ(text.rfind("halvo-pose 1\nms profile left_shoulder_pitch left_elbow\n0 step ", 0), 0u)
        << text;
    const std::string csv = temp_path("taught.csv");
    const auto played = run_halvo({"--port", kPort, "move", pose, "--robot", kRobot, "--soft-start",
                                   "--repeat", "2", "--csv", csv});
    EXPECT_EQ(played.exit_status, 0) << played.err;
    unsigned frames = 0;
    double seconds = 0;
    ASSERT_EQ(std::sscanf(played.out.c_str(), "%u frames over %lf s", &frames, &seconds), 2)
        << played.out;
    // Twice the taught motion, which starts at its first sample, a moment
    // after the servos were freed (and ends at 0.6 s).
    EXPECT_GE(seconds, 1.15);
    std::istringstream rows(file_text(csv));
    std::size_t count = 0;
    for (std::string row; std::getline(rows, row);) ++count;
    // The file holds one line more than there are frames.
    EXPECT_EQ(count, frames + 1) << "every frame streamed to the CSV";
    std::remove(pose.c_str());
    std::remove(csv.c_str());
}

// halvo mirror IN OUT --robot FILE: a pose file given to the other side
// through the description's mirror pairs. It opens no port (the port
// named cannot open, and nothing of the board layer is heard).
struct MirrorCase {
    // Ends up in the test's name and in its temporary file names, so it must be unique and made of
    // letters, digits or underscores.
    const char* name;
    std::string robot;              // "": the humanoid; else a description's text
    std::string pose;               // IN's lines after "halvo-pose 1"
    std::vector<std::string> args;  // after "mirror"; IN, OUT, ROBOT stand for the files
    // 0 when the motion was mirrored, 1 when it breaks a joint's limits, 2 when the command line
    // or an input file is refused.
    int status;
    std::string written;  // OUT's text ("": not made)
    std::string out;      // stdout, {IN}, {OUT} and {ROBOT} standing for the files
    std::string err;      // stderr, the same
};

// gtest finds this by argument-dependent lookup and shows the case's name on failure; without it
// the struct would be dumped as raw bytes.
void PrintTo(const MirrorCase& c, std::ostream* os) { *os << c.name; }

// This and the two strings below are copied into kMirrorCases during start-up, so they must be
// defined before it.
const std::vector<std::string> kMirror = {"IN", "OUT", "--robot", "ROBOT"};
// Follows the message for a faulty command line only; a refused file is reported without it.
const std::string kUsage =
    "usage: halvo [--port DEVICE] [--trace] mirror IN OUT --robot FILE\n"
    "Try 'halvo mirror --help'.\n";
// Two arms of which the right one reaches far less.
const std::string kUneven =
    "halvo-robot: 1\nunits: degrees\njoints:\n"
    "  left_arm: {id: 1, min: -90, max: 90, ics_speed: 100, max_accel: 20000}\n"
    "  right_arm: {id: 2, direction: -1, min: -10, max: 10, ics_speed: 100, max_accel: 20000}\n"
    "home: {left_arm: 0, right_arm: 0}\nmirror:\n  - [left_arm, right_arm]\n";

class HalvoMirror : public testing::TestWithParam<MirrorCase> {};

std::string with_files(std::string text, const std::string& in, const std::string& out,
                       const std::string& robot) {
    // The first pair spells out its type because the list's element type is deduced from it; the
    // bare braces after it then convert.
    for (const auto& [word, path] :
         {std::pair<std::string, std::string>{"{IN}", in}, {"{OUT}", out}, {"{ROBOT}", robot}})
        for (std::size_t at = text.find(word); at != std::string::npos;
             at = text.find(word, at + path.size()))
            text.replace(at, word.size(), path);
    return text;
}

TEST_P(HalvoMirror, GivesTheMotionToTheOtherSide) {
    const MirrorCase& c = GetParam();
    const std::string in = temp_path(std::string(c.name) + "_in.pose");
    const std::string out = temp_path(std::string(c.name) + "_out.pose");
    std::string robot = kRobot;
    // A case with its own description gets it as a temporary file; the others read the shared
    // humanoid file.
    if (!c.robot.empty()) {
        robot = temp_path(std::string(c.name) + ".yaml");
        std::ofstream(robot) << c.robot;
    }
    std::ofstream(in) << "halvo-pose 1\n" << c.pose;
    // A file left from an earlier run would look like one halvo had just written.
    std::remove(out.c_str());
    std::vector<std::string> args = {"--port", cli_test::kMissingPort, "mirror"};
    // Only whole arguments are swapped for paths, so "--robot" and "-" pass through as they are.
    for (const std::string& a : c.args)
        args.push_back(a == "IN" ? in : a == "OUT" ? out : a == "ROBOT" ? robot : a);
    const auto r = run_halvo(args);
    EXPECT_EQ(r.exit_status, c.status) << r.err;
    EXPECT_EQ(r.out, with_files(c.out, in, out, robot));
    EXPECT_EQ(r.err, with_files(c.err, in, out, robot));
    std::ifstream written(out);
    // A stream opened on a file that does not exist is not good, which makes this the test for
    // existence. With "-" as OUT the text goes to stdout and no file may appear.
    EXPECT_EQ(written.good(), !c.written.empty()) << "OUT is made only when it is written";
    if (written.good()) {
        EXPECT_EQ(file_text(out), c.written);
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
    // The shared description belongs to the source tree and must survive; only a case's own copy
    // is deleted.
    if (robot != kRobot) std::remove(robot.c_str());
}

// Positions given in servo units come out in degrees as (position - 7500) x 0.03375: 9000 gives
// 50.63 and 7000 gives -16.88. Degrees are rounded to whole units on the way, so 90 becomes 2667
// units and returns as 90.01, while 30 becomes 889 and still prints as 30. A "-" repeats the
// servo's previous position, written out in full in the result.
const MirrorCase kMirrorCases[] = {
    {"LeftArmToTheRight", "", "ms profile 3 9\n0 step 9000 7000\n400 spline 8000 -\n", kMirror, 0,
     "halvo-pose 1\nms profile right_shoulder_pitch right_wrist\n0 step 50.63 -16.88\n"
     "400 spline 16.88 -16.88\n",
     "2 keyframes, left_shoulder_pitch -> right_shoulder_pitch, left_wrist -> right_wrist: {OUT}\n",
     ""},
    {"BothSidesSwap", "", "ms profile left_elbow right_elbow\n0 step 30 90\n500 minjerk 60 -\n",
     kMirror, 0,
     "halvo-pose 1\nms profile left_elbow right_elbow\n0 step 90.01 30\n500 minjerk 90.01 60.01\n",
     "2 keyframes, left_elbow -> right_elbow, right_elbow -> left_elbow: {OUT}\n", ""},
    {"UnpairedAndUndescribedStay", "", "ms profile 1 30\n0 step 7600 8000\n", kMirror, 0,
     "halvo-pose 1\nms profile head_yaw 30\n0 step 3.38 8000\n",
     "1 keyframe, head_yaw stays, servo 30 stays: {OUT}\n", ""},
    {"ToStandardOutput",
     "",
     "ms profile 5\n0 step 7000\n",
     {"IN", "-", "--robot", "ROBOT"},
     0,
     "",
     "halvo-pose 1\nms profile right_shoulder_roll\n0 step -16.88\n",
     "1 keyframe, left_shoulder_roll -> right_shoulder_roll: standard output\n"},
    {"WithoutARobot",
     "",
     "ms profile 3\n0 step 9000\n",
     {"IN", "OUT"},
     2,
     "",
     "",
     "halvo mirror: missing --robot FILE: the description's mirror pairs\n" + kUsage},
    {"WithoutOut",
     "",
     "ms profile 3\n0 step 9000\n",
     {"IN", "--robot", "ROBOT"},
     2,
     "",
     "",
     "halvo mirror: missing OUT (the pose file to mirror, and the one to write)\n" + kUsage},
    {"ARefusedPoseFile", "", "ms profile 3\n0 step 9000\n400 minjerk\n", kMirror, 2, "", "",
     "halvo mirror: {IN}:4: expected 1 positions, one per servo, found 0\n"},
    {"ADescriptionWithoutPairs",
     "halvo-robot: 1\nunits: ics\njoints:\n"
     "  arm: {id: 3, min: 4000, max: 11000, ics_speed: 100, max_accel: 1000000}\n"
     "home: {arm: 7500}\n",
     "ms profile 3\n0 step 9000\n", kMirror, 2, "", "",
     "halvo mirror: {ROBOT}: no mirror pairs to mirror through\n"},
    {"PastTheOtherJointsLimits", kUneven,
     "ms profile left_arm right_arm\n0 step 45 0\n300 minjerk 0 5\n600 minjerk -60 -\n", kMirror, 1,
     "", "",
     "halvo mirror: keyframe 1 (0 ms): right_arm 44.99 is outside its limits -10 to 10\n"
     "halvo mirror: keyframe 3 (600 ms): right_arm -60.01 is outside its limits -10 to 10\n"
     "halvo mirror: nothing written: the mirrored motion leaves a joint's limits\n"},
};

// Names each test after its case instead of its index, so a filter keeps its meaning when cases
// are added or moved.
INSTANTIATE_TEST_SUITE_P(Cases, HalvoMirror, testing::ValuesIn(kMirrorCases),
                         [](const testing::TestParamInfo<MirrorCase>& i) { return i.param.name; });

}  // namespace
