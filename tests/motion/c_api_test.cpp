// The C calls: the same engine through handles, with errors in the caller's
// buffer, cut to fit; accessors out of range.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "halvo4_motion.h"
#include "motion_test_support.h"

namespace {

// Each test starts on a reset fake board with a zeroed link. The error buffer starts with a known
// text, so a test can tell a call that wrote a message from one that left the buffer alone.
class CApi : public testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        std::memset(&link, 0, sizeof link);
        std::strcpy(error, "untouched");
    }
    ICSData link{};
    char error[128];
};

// An unknown or null profile name gives -1, and names are matched by case. Both curved profiles
// are symmetric, so half of the way from 5000 to 10000 is 7500. Interpolating from 0 gives
// HMOTION_MIN_POSITION, because results are held within the servo's range. The bare number 5 names
// no profile, so it gives -1 and no position.
TEST_F(CApi, ProfilesByNameAndNumber) {
    EXPECT_EQ(hmotion_parse_profile("minjerk"), HMOTION_MINJERK);
    EXPECT_EQ(hmotion_parse_profile("step"), HMOTION_STEP);
    EXPECT_EQ(hmotion_parse_profile("Step"), -1);
    EXPECT_EQ(hmotion_parse_profile(nullptr), -1);
    EXPECT_EQ(hmotion_interpolate(HMOTION_MINJERK, 5000, 10000, 0.5), 7500);
    EXPECT_EQ(hmotion_interpolate(HMOTION_LINEAR, 0, 20000, 0.0), HMOTION_MIN_POSITION);
    EXPECT_EQ(hmotion_parse_profile("spline"), HMOTION_SPLINE);
    EXPECT_EQ(hmotion_interpolate(HMOTION_SPLINE, 5000, 10000, 0.5), 7500);
    EXPECT_EQ(hmotion_interpolate(5, 5000, 10000, 0.5), -1);
}

// The handle owns its trajectory until hmotion_trajectory_free. A refused keyframe must leave it
// as it was: after two refusals, the keyframe at 10 ms is still accepted and the duration is 10.
TEST_F(CApi, TrajectoryBuiltAndRefused) {
    hmotion_trajectory* t = hmotion_trajectory_new();
    ASSERT_NE(t, nullptr);
    const int ids[] = {6, 2};
    const int start[] = {7000, 8000};
    const int end[] = {9000, 6000};
    EXPECT_EQ(
        hmotion_trajectory_add_keyframe(t, 0, ids, start, 2, HMOTION_STEP, error, sizeof error), 0);
    EXPECT_STREQ(error, "untouched");
    EXPECT_EQ(
        hmotion_trajectory_add_keyframe(t, 0, ids, end, 2, HMOTION_LINEAR, error, sizeof error),
        -1);
    EXPECT_STREQ(error, "keyframe time must be after the previous keyframe's");
    EXPECT_EQ(hmotion_trajectory_add_keyframe(t, 10, ids, end, 2, 9, error, sizeof error), -1);
    EXPECT_STREQ(error, "unknown profile 9");
    // A caller who does not want the message may pass a null buffer of size 0.
    EXPECT_EQ(hmotion_trajectory_add_keyframe(t, 10, ids, end, 2, HMOTION_LINEAR, nullptr, 0), 0);
    EXPECT_EQ(hmotion_trajectory_duration_ms(t), 10);
    int out[1] = {-7};
    // The return value is the full count, not the number written, so a caller can see that the
    // array was too small. IDs come out in rising order, though the keyframes gave 6 before 2.
    EXPECT_EQ(hmotion_trajectory_ids(t, out, 1), 2) << "all are counted, one fits";
    EXPECT_EQ(out[0], 2);
    // The second keyframe's linear profile governs the way to it: servo 6 is halfway from 7000 to
    // 9000 at 5 ms, so 8000. Servo 7 is in no keyframe.
    EXPECT_EQ(hmotion_trajectory_position_at(t, 6, 5), 8000);
    EXPECT_EQ(hmotion_trajectory_position_at(t, 7, 5), -1);
    hmotion_trajectory_free(t);
    hmotion_trajectory_free(nullptr);
}

TEST_F(CApi, LoadFailureIsOneLineCutToTheBuffer) {
    EXPECT_EQ(hmotion_trajectory_load("/nonexistent/a.pose", error, sizeof error), nullptr);
    EXPECT_STREQ(error, "/nonexistent/a.pose: cannot open: No such file or directory");
    // Eight bytes hold seven characters and the terminator, so the message is cut after "/nonexi"
    // and is still a valid string.
    char small[8];
    EXPECT_EQ(hmotion_trajectory_load("/nonexistent/a.pose", small, sizeof small), nullptr);
    EXPECT_STREQ(small, "/nonexi");
    EXPECT_EQ(hmotion_trajectory_load(nullptr, error, sizeof error), nullptr);
    EXPECT_STREQ(error, "no pose file named");
}

TEST_F(CApi, GotoAndItsResult) {
    // Where each servo is (the hold; 4 is asked twice), then one frame: a
    // move in 0 ms.
    fake::queue_reply(motion_test::position_reply(3, 7000));
    // Servo 4 gets two silences because it is asked once more before it counts as missing. With
    // one fewer queued, servo 3's second reply would be used up by the repeat.
    fake::queue_no_reply();
    fake::queue_no_reply();
    fake::queue_reply(motion_test::position_reply(3, 7000));
    const int ids[] = {3, 4};
    const int targets[] = {8000, 8000};
    hmotion_play_options options;
    hmotion_play_options_init(&options);
    EXPECT_EQ(options.rate_hz, 0);
    EXPECT_EQ(options.on_missing, HMOTION_SKIP);
    EXPECT_EQ(options.reply_timeout_us, HMOTION_REPLY_TIMEOUT_FROM_LINE);
    hmotion_result* r = hmotion_goto(&link, ids, targets, 2, 0, HMOTION_MINJERK, &options, nullptr,
                                     error, sizeof error);
    ASSERT_NE(r, nullptr) << error;
    // Servo 4 was skipped, so it has no column in the result and appears only in the missing list.
    // Servo indexes here count the servos that moved, not the IDs passed in.
    EXPECT_EQ(hmotion_result_servo_count(r), 1);
    EXPECT_EQ(hmotion_result_id(r, 0), 3);
    EXPECT_EQ(hmotion_result_id(r, 1), -1);
    EXPECT_EQ(hmotion_result_frame_count(r), 1);
    EXPECT_EQ(hmotion_result_commanded(r, 0, 0), 8000);
    // The reported value is what the servo said in its reply to the move, so it can still be 7000
    // when 8000 was commanded.
    EXPECT_EQ(hmotion_result_reported(r, 0, 0), 7000);
    EXPECT_EQ(hmotion_result_reported(r, 1, 0), -1);
    // Indexes past the end give -1 from the accessors, as a double for the time.
    EXPECT_EQ(hmotion_result_frame_time_ms(r, 3), -1.0);
    EXPECT_EQ(hmotion_result_missing_count(r), 1);
    EXPECT_EQ(hmotion_result_missing_id(r, 0), 4);
    EXPECT_EQ(hmotion_result_stopped(r), 0);
    EXPECT_STREQ(hmotion_result_error(r), "");
    EXPECT_EQ(hmotion_result_write_csv(r, "/nonexistent/out.csv", error, sizeof error), -1);
    EXPECT_STREQ(error, "/nonexistent/out.csv: No such file or directory");
    hmotion_result_free(r);
    // The recorded requests belong to the fake board, so they can still be read after the result
    // is freed.
    EXPECT_EQ(fake::sends()[0], motion_test::position_request(3, 16383)) << "asked with a hold";
    ASSERT_EQ(fake::sends().size(), 4u);
    EXPECT_EQ(fake::sends()[2], motion_test::position_request(4, 16383));
    EXPECT_EQ(fake::sends()[3], motion_test::position_request(3, 8000));
}

TEST_F(CApi, BadArgumentsGiveNoResult) {
    const int ids[] = {3};
    const int targets[] = {8000};
    hmotion_play_options options;
    hmotion_play_options_init(&options);
    // The C options carry a plain int, so a value outside the two choices can reach the call and
    // has to be refused there.
    options.on_missing = 7;
    EXPECT_EQ(hmotion_goto(&link, ids, targets, 1, 100, HMOTION_LINEAR, &options, nullptr, error,
                           sizeof error),
              nullptr);
    EXPECT_STREQ(error, "on_missing must be HMOTION_SKIP or HMOTION_STOP");
    EXPECT_EQ(hmotion_goto(&link, nullptr, targets, 1, 100, HMOTION_LINEAR, nullptr, nullptr, error,
                           sizeof error),
              nullptr);
    EXPECT_STREQ(error, "no IDs and positions");
    EXPECT_EQ(hmotion_player_play(nullptr, &link, nullptr, nullptr, error, sizeof error), nullptr);
    EXPECT_STREQ(error, "no player or no trajectory");
    // Checked after all the refused calls above, so none of them may have reached the board.
    EXPECT_TRUE(fake::sends().empty());
    hmotion_servo_info info[2];
    EXPECT_EQ(hmotion_scan(&link, 5, 3, 3000, info, 2, error, sizeof error), -1);
    EXPECT_STREQ(error, "the scan's IDs must be 0-31, first to last");
    EXPECT_EQ(hmotion_scan(&link, 0, 3, 3000, nullptr, 2, error, sizeof error), -1);
    EXPECT_STREQ(error, "no room for the scan's results");
    // Accessors accept a null result: numbers come back as -1 and the error as an empty string,
    // not a null pointer. The stop and free calls below do nothing on null.
    EXPECT_EQ(hmotion_result_frame_count(nullptr), -1);
    EXPECT_STREQ(hmotion_result_error(nullptr), "");
    hmotion_player_stop(nullptr);
    hmotion_result_free(nullptr);
    hmotion_player_free(nullptr);
}

// The replies are queued in the order the scan asks: three parameters and then the position for a
// servo that is there, one silence for one that is not. A changed order or an extra request would
// shift all later replies. Servos 2 and 9 answer, so the count is 2 while only servo 2 fits in the
// array.
TEST_F(CApi, ScanCountsMoreThanFit) {
    for (int id = 0; id < 32; ++id) {
        if (id == 2 || id == 9) {
            for (int p = 1; p <= 3; ++p)
                fake::queue_reply(
                    {static_cast<unsigned char>(0x20 | id), static_cast<unsigned char>(p), 50});
            fake::queue_reply(motion_test::position_reply(id, 7500));
        } else {
            fake::queue_no_reply();
        }
    }
    hmotion_servo_info info[1];
    EXPECT_EQ(hmotion_scan(&link, 0, 31, 3000, info, 1, error, sizeof error), 2);
    EXPECT_EQ(info[0].id, 2);
    EXPECT_EQ(info[0].position, 7500);
    EXPECT_EQ(info[0].current, 50);
}

}  // namespace
