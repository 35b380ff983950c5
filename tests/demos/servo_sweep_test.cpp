// servo_sweep against the simulated robot: the 201 positions on the wire,
// and a failed init or an unanswered servo reported as a failure.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "demo_paths.h"
#include "exchange_record.h"
#include "run_program.h"

namespace {

using testing::HasSubstr;

constexpr unsigned char kPositionOfServo6 = 0x80 | 6;

demos::RunResult run_servo_sweep(const std::string& line) {
    return demos::run_on_line(demos::kServoSweep, line);
}

// The positions sent to servo 6, in order, decoded from the two 7-bit bytes.
std::vector<int> positions_sent(const std::vector<demos::RecordedExchange>& exchanges) {
    std::vector<int> positions;
    for (const demos::RecordedExchange& exchange : exchanges) {
        if (exchange.request.size() == 3 && exchange.request[0] == kPositionOfServo6)
            positions.push_back(exchange.request[1] << 7 | exchange.request[2]);
    }
    return positions;
}

// 5000 to 10000 by 50, then cos(i/64 + pi/2) * 5000 + 10000 truncated.
std::vector<int> both_sweeps() {
    std::vector<int> positions;
    for (int p = 5000; p <= 10000; p += 50) positions.push_back(p);
    for (int i = 0; i < 100; ++i)
        positions.push_back(
            static_cast<int>(std::cos(i / 64.0 + std::acos(-1.0) / 2) * 5000.0 + 10000.0));
    return positions;
}

TEST(ServoSweep, SendsTheLinearThenTheEasedSweepToServo6) {
    const std::string record = demos::fresh_record_path("servo_sweep");
    const demos::RunResult run = run_servo_sweep(demos::sim_recording_to(record));
    ASSERT_FALSE(run.killed_by_guard);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");

    const std::vector<demos::RecordedExchange> exchanges = demos::read_record(record);
    const std::vector<int> positions = positions_sent(exchanges);
    ASSERT_EQ(positions.size(), 201u);
    EXPECT_EQ(positions, both_sweeps());
    // Turning points, worked out by hand: 10000 goes out twice in a row and
    // the truncation shows at i = 1 (9921.88) and i = 99 (5001.43).
    const std::vector<std::pair<std::size_t, int>> landmarks = {
        {0, 5000},   {1, 5050},   {100, 10000}, {101, 10000}, {102, 9921},
        {103, 9843}, {151, 6479}, {199, 5003},  {200, 5001}};
    for (const auto& [index, position] : landmarks) EXPECT_EQ(positions[index], position) << index;
    for (const demos::RecordedExchange& exchange : exchanges) {
        EXPECT_EQ(exchange.request.size(), 3u);
        EXPECT_EQ(exchange.reply.size(), 3u) << "every position was answered";
    }
    std::remove(record.c_str());
}

// With nobody on the line the first position goes unanswered for the
// one-second reply timeout; the sweeps end there instead of 200 s later.
TEST(ServoSweep, NoServoOnTheLineEndsEarlyWithTheMessageAndStatus255) {
    const std::string record = demos::fresh_record_path("servo_sweep_no_servo");
    const demos::RunResult run = run_servo_sweep(demos::sim_recording_to(record, "servos="));
    EXPECT_EQ(run.exit_status, 255);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Could not set position: No response from servo.\n");
    EXPECT_LT(run.elapsed_ms, 5000);
    EXPECT_EQ(positions_sent(demos::read_record(record)), std::vector<int>{5000});
    std::remove(record.c_str());
}

TEST(ServoSweep, AFailedInitIsReportedAndTheFirstFailedPositionEndsTheRun) {
    const demos::RunResult run = run_servo_sweep("/nonexistent/tty-for-servo_sweep");
    EXPECT_EQ(run.exit_status, 255);
    EXPECT_EQ(run.out, "");
    // The board layer's note names the device; then the program's two lines.
    EXPECT_THAT(run.err, HasSubstr("/nonexistent/tty-for-servo_sweep"));
    EXPECT_THAT(run.err, HasSubstr("Could not init: ERROR: ics_init: Initial COM3 failed.\n\n"));
    EXPECT_THAT(run.err,
                HasSubstr("Could not set position: ERROR: ics_purge: Fail to clear FIFO.\n\n"));
    EXPECT_LT(run.elapsed_ms, 5000);
}

}  // namespace
