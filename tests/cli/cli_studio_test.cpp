// halvo's studio commands on the simulated humanoid (robots/sim-humanoid.yaml):
// goto as fast as the limits allow and by joint name, a motion too fast for
// a joint refused with the numbers, move with repeats and a soft start,
// and teach by hand (the simulator's hand) played back by move.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "file_text.h"
#include "halvo_runner.h"

namespace {

using cli_test::run_halvo;

const std::string kRobot = HALVO_ROBOTS_DIR "/sim-humanoid.yaml";
const std::string kPort = "sim:robot=" + kRobot + ":hand=2000";

std::string temp_path(const std::string& name) {
    return ::testing::TempDir() + "halvo_studio_" + std::to_string(getpid()) + "_" + name;
}

TEST(HalvoStudio, GotoWithoutInTakesTheShortestTimeTheLimitsAllow) {
    const auto r = run_halvo({"--port", kPort, "goto", "3=9000", "--robot", kRobot});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    int id = 0;
    int position = 0;
    ASSERT_EQ(std::sscanf(r.out.c_str(), "%d=%d", &id, &position), 2) << r.out;
    EXPECT_EQ(id, 3);
    // The last frame goes out as the servo, at its described speed, arrives.
    EXPECT_NEAR(position, 9000, 400);
}

TEST(HalvoStudio, GotoByJointName) {
    const auto r =
        run_halvo({"--port", kPort, "goto", "left_elbow=45", "--in", "300", "--robot", kRobot});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("7=", 0), 0u) << r.out;
}

TEST(HalvoStudio, TooFastIsRefusedWithTheJointAndTheNumbers) {
    const auto r = run_halvo({"--port", kPort, "goto", "3=11000", "--in", "50", "--robot", kRobot,
                              "--too-fast", "refuse"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("halvo goto: servo 3 (left_shoulder_pitch), segment 1 (0-50 ms): speed "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("units/ms is above its 25.2"), std::string::npos) << r.err;
}

TEST(HalvoStudio, ARefusedDescriptionIsNamedWithItsLine) {
    const std::string bad = temp_path("bad.yaml");
    std::ofstream(bad) << "halvo-robot: 1\nunits: ics\njoints: {a: {id: 1}}\nhome: {}\n";
    const auto r = run_halvo({"--port", kPort, "goto", "1=8000", "--robot", bad});
    std::remove(bad.c_str());
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.err, "halvo goto: " + bad + ":3: joint a: no \"min\"\nhalvo goto: " + bad +
                         ":3: joint a: no \"max\"\nhalvo goto: " + bad +
                         ":3: joint a: give either max_speed or ics_speed\nhalvo goto: " + bad +
                         ":3: joint a: no \"max_accel\"\n");
}

TEST(HalvoStudio, TeachThenMoveBackWithASoftStart) {
    const std::string pose = temp_path("taught.pose");
    const auto taught =
        run_halvo({"--port", kPort, "teach", pose, "--joints", "left_shoulder_pitch,left_elbow",
                   "--robot", kRobot, "--for", "600", "--every", "100"});
    ASSERT_EQ(taught.exit_status, 0) << taught.err;
    EXPECT_NE(taught.out.find(" keyframes over 0.6"), std::string::npos) << taught.out;
    const std::string text = file_text(pose);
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
    EXPECT_EQ(count, frames + 1) << "every frame streamed to the CSV";
    std::remove(pose.c_str());
    std::remove(csv.c_str());
}

}  // namespace
