// Each line fault gives the library's message, and the next call succeeds.
#include <cstring>

#include "e2e_fixture.h"

namespace e2e {
namespace {

// halvo_init takes the first two replies, so a fault on every third reply
// hits the first call after it.
struct ControllerFault {
    // What the robot is started with; the number after the = counts replies.
    const char* options;
    int (*call)(HalvoInstance*);
    const char* message;
};

// Brings the call to the signature in ControllerFault. The value read is dropped, since the table
// checks only status and message.
int read_pio(HalvoInstance* h) {
    unsigned bits = 0;
    return halvo_read_pio(h, &bits);
}
int get_counter(HalvoInstance* h) {
    unsigned char value = 0;
    return halvo_get_counter(h, &value, 0);
}

// Adds nothing to RobotLink but a suite name of its own, so that these tests are instantiated
// apart from the others.
class ControllerFaults : public RobotLink {};

TEST_P(ControllerFaults, GiveTheMessageAndTheNextCallSucceeds) {
    const ControllerFault faults[] = {
        {"flip=3", read_pio, "Response was not digital values"},  // byte 1 no longer 0x00
        {"cut=3", get_counter, "Response was not valid."},        // waits out the second
        {"drop=3", halvo_ack, "Invalid ACK byte from robot."},    // waits out the second
        {"flip=3", halvo_stop_motion, "Response was not valid."},
        {"parity=3", read_pio, "Response was not digital values"},  // one byte short
    };
    for (const ControllerFault& f : faults) {
        SCOPED_TRACE(f.options);
        // A new robot for each row, so the count of replies starts again from one.
        ASSERT_TRUE(robot(f.options));
        ASSERT_EQ(halvo_init(&halvo), 0) << halvo.error;
        // Replies 1 and 2 went to halvo_init, so this call meets the faulty third. The repeat
        // below starts at the fourth, and the next fault isn't due until the sixth.
        EXPECT_EQ(f.call(&halvo), -1);
        EXPECT_STREQ(halvo.error, f.message);
        EXPECT_EQ(f.call(&halvo), 0) << halvo.error;
        // Closed before the next round replaces the robot. TearDown closes the same instance once
        // more after the last round.
        halvo_close(&halvo);
    }
}

TEST_P(ControllerFaults, ALateReplyStillCounts) {
    ASSERT_TRUE(robot("delay=30"));
    ASSERT_EQ(halvo_init(&halvo), 0) << halvo.error;
    // Starts at 1 so that the 0 expected below has to come from the robot.
    unsigned char value = 1;
    EXPECT_EQ(halvo_get_counter(&halvo, &value, 0), 0) << halvo.error;
    EXPECT_EQ(value, 0);
}

TEST_P(ControllerFaults, ASilentRobotFailsTheOpen) {
    ASSERT_TRUE(robot("silent"));
    int result = 0;
    const long long ms = timed_ms([&] { result = halvo_init(&halvo); });
    EXPECT_EQ(result, -1);
    EXPECT_STREQ(halvo.error, "Invalid ACK byte from robot.");
    // The open waits about a second for the acknowledge before it gives up, so a quicker failure
    // would be wrong too.
    EXPECT_GE(ms, 1000);
    EXPECT_LT(ms, 1500);
}

TEST_P(ControllerFaults, AHangUpFailsClearlyAndAtOnce) {
    // halvo_init uses up the two replies, and the line is gone by the time of the ack.
    ASSERT_TRUE(robot("hangup=2"));
    ASSERT_EQ(halvo_init(&halvo), 0) << halvo.error;
    int result = 0;
    const long long ms = timed_ms([&] { result = halvo_ack(&halvo); });
    EXPECT_LT(result, 0);
    // Compares just the 13 characters of "ERROR: halvo_", leaving open which function noticed the
    // loss.
    EXPECT_EQ(std::strncmp(halvo.error, "ERROR: halvo_", 13), 0) << halvo.error;
    // Has to stay below the second that a silent robot costs in the test above.
    EXPECT_LT(ms, 900) << "no wait for a reply that cannot come";
}

class IcsFaults : public RobotLink {};

TEST_P(IcsFaults, ShortRepliesAreReported) {
    struct Fault {
        const char* options;
        const char* message;
    };
    // ics_init sends nothing: the second command meets the fault.
    const Fault faults[] = {
        {"cut=2", "Incomplete response from servo."},
        {"drop=2", "No response from servo."},
        {"parity=2", "Incomplete response from servo."},  // the port dropped a byte
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.options);
        ASSERT_TRUE(robot(f.options));
        ASSERT_EQ(ics_init(&ics), 0);
        // With a fault on every second reply the three reads give good, bad, good. The last shows
        // that nothing of the broken reply is left on the line.
        EXPECT_EQ(ics_get_speed(&ics, 6), 100) << ics.error;
        EXPECT_EQ(ics_get_speed(&ics, 6), -1);
        EXPECT_STREQ(ics.error, f.message);
        EXPECT_EQ(ics_get_speed(&ics, 6), 100) << ics.error;
        ics_close(&ics);
    }
}

TEST_P(IcsFaults, AFlippedBitChangesTheValue) {
    ASSERT_TRUE(robot("flip=1"));
    ASSERT_EQ(ics_init(&ics), 0);
    // A position travels as two 7-bit parts: 7500 is 58 x 128 + 76. The flip turns 58 into 59, so
    // 7628 comes back as an ordinary result with no error.
    EXPECT_EQ(ics_pos(&ics, 6, 7500), 7500 ^ (1 << 7)) << "the high part carries the flip";
}

// The ICS line returns the bytes that were sent, and the write reads them back. When none come the
// write itself fails, before any reply is awaited.
TEST_P(IcsFaults, WithoutEchoTheWriteFails) {
    ASSERT_TRUE(robot("no-echo"));
    ASSERT_EQ(ics_init(&ics), 0);
    int result = 0;
    const long long ms = timed_ms([&] { result = ics_get_id(&ics); });
    EXPECT_EQ(result, -1);
    EXPECT_STREQ(ics.error, "ERROR: ics_write: Clear loopback failed.\n");
    EXPECT_LT(ms, 900);
}

INSTANTIATE_TEST_SUITE_P(Ways, ControllerFaults, ::testing::ValuesIn(ways()), way_label);
// Each suite needs its own instantiation; one for ControllerFaults doesn't run the tests of
// IcsFaults.
INSTANTIATE_TEST_SUITE_P(Ways, IcsFaults, ::testing::ValuesIn(ways()), way_label);

}  // namespace
}  // namespace e2e
