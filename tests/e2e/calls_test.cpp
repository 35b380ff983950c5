// Every controller and ICS call against the simulated robot, with the
// values the robot holds.
#include "e2e_fixture.h"

namespace e2e {
namespace {

TEST_P(RobotLink, ControllerMemoryCalls) {
    ASSERT_TRUE(robot());
    ASSERT_EQ(halvo_init(&halvo), 0) << halvo.error;
    EXPECT_EQ(halvo.options[0], 0x4D);
    EXPECT_EQ(halvo.options[1], 0x80);
    EXPECT_EQ(halvo_ack(&halvo), 0);

    // Starts at a value the robot doesn't give, so the 0 below must have been written by the call.
    int analog = -1;
    EXPECT_EQ(halvo_read_analog(&halvo, &analog, 0), 0);
    EXPECT_EQ(analog, 0);
    EXPECT_EQ(halvo_read_analog(&halvo, &analog, 10), 0);
    EXPECT_EQ(analog, 170) << "fixed ports carry 17 x the port number";
    // Port 1 is checked against a range, 213 to 813, and not one value as port 10 is with 17 x 10
    // = 170.
    EXPECT_EQ(halvo_read_analog(&halvo, &analog, 1), 0);
    EXPECT_GE(analog, 212 + 1);
    EXPECT_LE(analog, 812 + 1);

    unsigned bits = 0xFF;
    // 0x0E makes bits 1 to 3 outputs. The read further down is masked with the same 0x0E because
    // bit 0 is still an input and may read either way.
    EXPECT_EQ(halvo_set_pio_direction(&halvo, 0x0E), 0);
    EXPECT_EQ(halvo_get_pio_direction(&halvo, &bits), 0);
    EXPECT_EQ(bits, 0x0Eu);
    EXPECT_EQ(halvo_write_pio(&halvo, 0x06), 0);
    EXPECT_EQ(halvo_read_pio(&halvo, &bits), 0);
    EXPECT_EQ(bits & 0x0E, 0x06u) << "outputs read back";

    unsigned char counter = 0;
    EXPECT_EQ(halvo_set_counter(&halvo, 3, 42), 0);
    // Both counters are set before either is read, so a write that landed in the wrong place would
    // show. The variable still holds 42 when counter 4 is read, so its 0 is a real answer.
    EXPECT_EQ(halvo_set_counter(&halvo, 10, 7), 0);
    EXPECT_EQ(halvo_get_counter(&halvo, &counter, 3), 0);
    EXPECT_EQ(counter, 42);
    EXPECT_EQ(halvo_get_counter(&halvo, &counter, 4), 0);
    EXPECT_EQ(counter, 0) << "the neighbour is left alone";
    EXPECT_EQ(halvo_get_counter(&halvo, &counter, 10), 0);
    EXPECT_EQ(counter, 7);

    // These calls return the value itself and take no output pointer.
    EXPECT_EQ(halvo_get_servo_id(&halvo, 34), 34);
    EXPECT_EQ(halvo_get_servo_pos(&halvo, 0), 7500);
    EXPECT_EQ(halvo_get_servo_setpos(&halvo, 0), 7500);
    EXPECT_EQ(halvo_get_servo_trim(&halvo, 0), 0);
    EXPECT_EQ(halvo_get_servo_data(&halvo, 5, 1), 5);
}

TEST_P(RobotLink, ControllerMotionAndRemoteCalls) {
    ASSERT_TRUE(robot("motion=100"));
    ASSERT_EQ(halvo_init(&halvo), 0) << halvo.error;

    // One bit for each servo: 0x04 is 1 << 2 in byte 0, which is servo 2, the one whose set
    // position is read back below.
    const unsigned char mask[5] = {0x04, 0, 0, 0, 0};
    EXPECT_EQ(halvo_send_ics_pos(&halvo, mask, 8000), 0) << halvo.error;
    EXPECT_EQ(mask[0], 0x04) << "mask left as it was";
    EXPECT_EQ(halvo_get_servo_setpos(&halvo, 2), 8000);
    EXPECT_EQ(halvo_krc3_buttons(&halvo, 0x1234, 1, 2, 3, 4), 0) << halvo.error;

    // The call is made inside the timing lambda, so its result comes out through this variable.
    int played = -1;
    const long long ms = timed_ms([&] { played = halvo_play_motion(&halvo, 1, 2000000); });
    EXPECT_EQ(played, 0) << halvo.error;
    // The robot was started with motion=100, which gives the lower limit here. The upper one shows
    // that the end of the motion was noticed.
    EXPECT_GE(ms, 100) << "waits for the motion to run";
    EXPECT_LT(ms, 1000) << "and ends with it, not with the bound";
    EXPECT_EQ(halvo.options[0], 0x4B) << "done bit set by the controller";
    EXPECT_EQ(halvo_stop_motion(&halvo), 0) << halvo.error;
    // The return value is only the status; the options word itself lands in halvo.options.
    EXPECT_EQ(halvo_get_options(&halvo), 0);
    EXPECT_EQ(halvo.options[0], 0x19);
    EXPECT_EQ(halvo.options[1], 0x80);
}

TEST_P(RobotLink, IcsCalls) {
    ASSERT_TRUE(robot());
    ASSERT_EQ(ics_init(&ics), 0) << ics.error;
    EXPECT_EQ(ics_get_id(&ics), 6) << ics.error;
    EXPECT_EQ(ics_get_stretch(&ics, 6), 60);
    EXPECT_EQ(ics_get_speed(&ics, 6), 100);
    // The setters return the value now in force. Reading the stretch again shows that it was
    // stored and not just echoed in the reply.
    EXPECT_EQ(ics_set_stretch(&ics, 6, 30), 30);
    EXPECT_EQ(ics_get_stretch(&ics, 6), 30);
    EXPECT_EQ(ics_set_speed(&ics, 6, 127), 127);
    EXPECT_EQ(ics_set_current_limit(&ics, 6, 63), 63);
    EXPECT_EQ(ics_pos(&ics, 6, 7500), 7500) << ics.error;
    const int current = ics_get_current(&ics, 6);
    // Two readings are accepted, as the test doesn't fix which one comes.
    EXPECT_TRUE(current == 2 || current == 12) << current;
    EXPECT_EQ(ics_hold(&ics, 6), 7500);
    EXPECT_EQ(ics_free(&ics, 6), 7500);
    // Comes last of the servo calls because it renumbers the servo: the calls above address 6,
    // which is no longer its ID after this.
    EXPECT_EQ(ics_set_id(&ics, 9), 9);
    EXPECT_EQ(ics_get_id(&ics), 9);
    EXPECT_EQ(ics_close(&ics), 0);
}

TEST_P(RobotLink, BothFamiliesShareTheLine) {
    ASSERT_TRUE(robot("servos=1,6"));
    ASSERT_EQ(halvo_init(&halvo), 0) << halvo.error;
    // Both structs are open at once on the same line. The calls below alternate between them, so
    // bytes left over by one family would spoil the other's next reply.
    ASSERT_EQ(ics_init(&ics), 0);
    EXPECT_EQ(ics_get_speed(&ics, 1), 100);
    EXPECT_EQ(halvo_ack(&halvo), 0);
    EXPECT_EQ(ics_get_speed(&ics, 6), 100);
}

// Runs each RobotLink test once for every way that ways() returns, with the way's name in the test
// name.
INSTANTIATE_TEST_SUITE_P(Ways, RobotLink, ::testing::ValuesIn(ways()), way_label);

}  // namespace
}  // namespace e2e
