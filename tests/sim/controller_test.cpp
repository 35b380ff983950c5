// The controller's frames, byte for byte, on a hand-driven clock.
#include "robot_fixture.h"

namespace {

using simtest::Bytes;
using simtest::kWriteAck;
using simtest::kWriteNack;
using simtest::mem_read;
using simtest::mem_write;
using simtest::with_checksum;

// Adds nothing to the shared fixture; it only gives these tests a suite name of their own. The
// controller's time moves where a test calls advance_ms, which is why replies can be compared
// exactly.
class ControllerTest : public simtest::RobotTest {};

TEST_F(ControllerTest, AnswersEachPacketFamily) {
    // A frame is its own length, the command, the data and a checksum, the low byte of the sum of
    // all bytes before it: 04 + FE + 06 = 0x108, so the acknowledge ends in 08. A read answers
    // with the data in place of 06, low byte first: 4C 1D is 0x1D4C, position 7500. Servo entries
    // are 20 bytes long from 0x0090, with the ID at offset 1 and the position at offset 4.
    const simtest::PacketCase cases[] = {
        {"acknowledge", {0x04, 0xFE, 0x06, 0x08}, {0x04, 0xFE, 0x06, 0x08}},
        {"options read",
         {0x0A, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x2C},
         {0x05, 0x00, 0x4D, 0x80, 0xD2}},
        {"counter read", mem_read(0x0457, 1), {0x04, 0x00, 0x00, 0x04}},
        {"analog port 10, first word", mem_read(0x0036, 2), {0x05, 0x00, 0xA0, 0x00, 0xA5}},
        {"analog port 10, second word", mem_read(0x0020, 2), {0x05, 0x00, 0x0A, 0x00, 0x0F}},
        {"servo 34 ID", mem_read(0x0090 + 20 * 34 + 1, 1), {0x04, 0x00, 34, 0x26}},
        {"servo 0 position", mem_read(0x0094, 2), {0x05, 0x00, 0x4C, 0x1D, 0x6E}},
        {"last servo table word", mem_read(0x0371, 2), {0x05, 0x00, 0x00, 0x00, 0x05}},
        {"PIO direction write", mem_write(0x38, {0x2F, 0x00}), kWriteAck},
        {"counter write", mem_write(0x0461, {0x07}), kWriteAck},
        {"KRC3 keys", with_checksum({0x0D, 0x00, 0x02, 0x50, 0x03, 0x00, 0x12, 0x34, 1, 2, 3, 4}),
         kWriteAck},
        {"stop motion", {0x09, 0x00, 0x02, 0x00, 0x00, 0x00, 0x19, 0x80, 0xA4}, kWriteAck},
        {"motion call 0", {0x07, 0x0C, 0xB8, 0x0B, 0x00, 0x00, 0xD6}, {0x04, 0x0C, 0x06, 0x16}},
        {"servo positions, no servo",
         {0x09, 0x10, 0, 0, 0, 0, 0, 0x01, 0x1A},
         {0x04, 0x10, 0x06, 0x1A}},
    };
    expect_replies(cases);
}

TEST_F(ControllerTest, RefusesBadFramesWithTheNegativeAcknowledge) {
    // A refusal repeats the command and carries 0x15 where an acknowledge has 0x06. The limits are
    // probed at their edges: two bytes from 0x04FF would need 0x0500 as well, and 0x010000 cut to
    // 16 bits would wrongly land on address 0. In the last case the mask selects one servo but no
    // position follows; the same length with an empty mask is accepted above.
    const simtest::PacketCase cases[] = {
        {"wrong checksum", {0x04, 0xFE, 0x06, 0x09}, {0x04, 0xFE, 0x15, 0x17}},
        {"unknown command", with_checksum({0x04, 0x55, 0x06}), {0x04, 0x55, 0x15, 0x6E}},
        {"read past the image", mem_read(0x04FF, 2), kWriteNack},
        {"read of nothing", mem_read(0x0000, 0), kWriteNack},
        {"write past the image", mem_write(0x0004FF, {1, 2}), kWriteNack},
        {"write above 64 KiB", mem_write(0x010000, {1}), kWriteNack},
        {"unknown memory sub-command", with_checksum({0x05, 0x00, 0x33, 0x00}), kWriteNack},
        {"servo positions, words missing",
         with_checksum({0x09, 0x10, 0, 0, 0, 0, 0x01, 0x01}),
         {0x04, 0x10, 0x15, 0x29}},
    };
    expect_replies(cases);
}

TEST_F(ControllerTest, WritesLandInTheImage) {
    // Both the packets of today's library and the 3-byte and 2-byte writes
    // of older ones are well-formed memory writes.
    EXPECT_EQ(reply(mem_write(0x0457 + 3, {42})), kWriteAck);
    // Two bytes in one write: 43 goes to 0x045B and 0x01 to 0x045C.
    EXPECT_EQ(reply(mem_write(0x0457 + 4, {43, 0x01})), kWriteAck);
    // This read spans both writes, 42 from the first and 43 from the second.
    EXPECT_EQ(reply(mem_read(0x0457 + 3, 2)), (Bytes{0x05, 0x00, 42, 43, 0x5A}));
    // 0x0458 + 4 is 0x045C, where the second byte of the two-byte write landed.
    EXPECT_EQ(reply(mem_read(0x0458 + 4, 1)), (Bytes{0x04, 0x00, 0x01, 0x05}));
}

TEST_F(ControllerTest, PioReadsOutputsBackAndInputsLive) {
    EXPECT_EQ(reply(mem_write(0x38, {0x0E, 0x00})), kWriteAck);  // ports 1-3 outputs
    // 0x06 drives ports 1 and 2 high and port 3 low, so the read below must show both levels on
    // outputs.
    EXPECT_EQ(reply(mem_write(0x3A, {0x06, 0x00})), kWriteAck);
    std::vector<int> input_bits;
    for (int step = 0; step < 4; ++step) {
        // The reply holds length, command, two data bytes and checksum, so r[2] is the low byte of
        // the port word.
        const Bytes r = reply(mem_read(0x3A, 2));
        ASSERT_EQ(r.size(), 5u);
        EXPECT_EQ(r[2] & 0x0E, 0x06) << "outputs read back";
        EXPECT_EQ(r[2] & 0xD0, 0) << "bits 4, 6, 7 stay clear";
        // Port 0 was left an input; it is sampled at 0, 500, 1000 and 1500 ms, and both levels
        // must turn up among the four.
        input_bits.push_back(r[2] & 0x01);
        advance_ms(500);
    }
    EXPECT_NE(std::count(input_bits.begin(), input_bits.end(), 0x01), 0) << "the input toggles";
    EXPECT_NE(std::count(input_bits.begin(), input_bits.end(), 0), 0) << "the input toggles";
}

TEST_F(ControllerTest, AnalogPortOneVariesSlowly) {
    // Starting values outside the range of a 16-bit reading, so the first sample replaces both;
    // last = -1 marks that there is no earlier sample to compare with.
    int low = 1 << 20, high = -1;
    int last = -1;
    for (int i = 0; i < 80; ++i) {
        const Bytes r = reply(mem_read(0x0024, 2));
        ASSERT_EQ(r.size(), 5u);
        const int value = r[2] | (r[3] << 8);
        if (last >= 0) {
            EXPECT_LE(std::abs(value - last), 30) << "slowly, at 100 ms a step";
        }
        last = value;
        low = std::min(low, value);
        high = std::max(high, value);
        advance_ms(100);
    }
    EXPECT_GE(low, 200);
    EXPECT_LE(high, 820);
    // With steps of at most 30, a swing of more than 400 takes at least 14 samples, so a value
    // that merely jitters cannot pass.
    EXPECT_GT(high - low, 400) << "a full swing within eight seconds";
}

TEST_F(ControllerTest, MotionRunsItsTimeAfterCallAndRestart) {
    sim::Options o;
    o.motion_ms = 300;
    start(o);
    // Reads the low byte of the options word, in which bit 0x08 is set while no motion runs. at()
    // throws on a short reply instead of reading past its end.
    auto options_byte0 = [this] { return reply(mem_read(0x0000, 2)).at(2); };
    ASSERT_EQ(options_byte0() & 0x08, 0x08) << "idle";
    // The three steps of a motion play with options 0x4D 0x80 cached.
    EXPECT_EQ(reply(with_checksum({0x13, 0x00, 0x02, 0x00, 0x00, 0x00, 0x49, 0x80, 0xFD, 0x03, 0, 0,
                                   0, 0, 0, 0, 0, 0})),
              kWriteAck);
    EXPECT_EQ(options_byte0(), 0x49) << "a write without a call starts nothing";
    EXPECT_EQ(reply({0x07, 0x0C, 0xB8, 0x1E, 0x00, 0x00, 0xE9}), (Bytes{0x04, 0x0C, 0x06, 0x16}));
    // This write starts the run: 0x43 has bit 0x08 clear and bit 0x02 set, while the 0x49 written
    // before had them the other way round. The clock has not moved since the call, so the 300 ms
    // count from here.
    EXPECT_EQ(reply(with_checksum({0x09, 0x00, 0x02, 0x00, 0x00, 0x00, 0x43, 0x80})), kWriteAck);
    // 299 ms and then one more pin the end to exactly motion_ms; at that point 0x43 | 0x08 gives
    // 0x4B.
    advance_ms(299);
    EXPECT_EQ(options_byte0(), 0x43) << "still running";
    advance_ms(1);
    EXPECT_EQ(options_byte0(), 0x4B) << "done: bit 0x08 set";
}

TEST_F(ControllerTest, StopMotionEndsARunningMotion) {
    // The call and the restart only set a motion going, so their replies are not checked here.
    reply({0x07, 0x0C, 0xB8, 0x0B, 0x00, 0x00, 0xD6});
    reply(with_checksum({0x09, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0x80}));
    EXPECT_EQ(reply({0x09, 0x00, 0x02, 0x00, 0x00, 0x00, 0x19, 0x80, 0xA4}), kWriteAck);
    // Far longer than a motion needs, to show that no end of the stopped one comes later and
    // changes the options word: it still reads 19 80 as the stop wrote it.
    advance_ms(10000);
    EXPECT_EQ(reply(mem_read(0x0000, 2)), (Bytes{0x05, 0x00, 0x19, 0x80, 0x9E}));
}

TEST_F(ControllerTest, ServoPositionPacketMovesTheSelectedSetPositions) {
    // mask {0x03, 0, 0, 0, 0x80}: entries 0, 1 and 39 (beyond the table).
    EXPECT_EQ(reply({0x0F, 0x10, 0x80, 0x00, 0x00, 0x00, 0x03, 0x01, 0x4C, 0x1D, 0x4C, 0x1D, 0x4C,
                     0x1D, 0xDE}),
              (Bytes{0x04, 0x10, 0x06, 0x1A}));
    EXPECT_EQ(reply(with_checksum({0x0B, 0x10, 0, 0, 0, 0, 0x04, 0x01, 0x40, 0x1F})),
              (Bytes{0x04, 0x10, 0x06, 0x1A}));  // entry 2 to 8000
    // Offset 6 of an entry is the position it was told to take and changes at once; offset 4, read
    // further down, is where the servo has got to.
    EXPECT_EQ(reply(mem_read(0x0090 + 40 + 6, 2)), (Bytes{0x05, 0x00, 0x40, 0x1F, 0x64}));
    EXPECT_EQ(reply(mem_read(0x0090 + 60 + 6, 2)), (Bytes{0x05, 0x00, 0x4C, 0x1D, 0x6E}))
        << "entry 3 untouched";
    // The reported position follows at 10 units a millisecond.
    advance_ms(20);
    EXPECT_EQ(reply(mem_read(0x0090 + 40 + 4, 2)), (Bytes{0x05, 0x00, 0x14, 0x1E, 0x37}));  // 7700
    // The 500 units take 50 ms, so the servo is long there; the read shows that it stops at 8000
    // and does not run on.
    advance_ms(1000);
    EXPECT_EQ(reply(mem_read(0x0090 + 40 + 4, 2)), (Bytes{0x05, 0x00, 0x40, 0x1F, 0x64}));
}

// The reported position follows at its speed however often the image is
// refreshed: every read brings it up to date, so a client polling faster
// than one unit of travel must not hold the servo still, nor one polling
// at an odd interval lose the part of a unit it waited.
class ServoTravelTest : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(ServoTravelTest, MovesAtItsSpeedWhateverTheRefreshInterval) {
    const std::uint64_t every_ns = GetParam();
    // The controller is used without the fixture, so the test can hand it any nanosecond it likes
    // as the present.
    sim::Controller controller(1000000000);
    const Bytes entry_0_to_8000 = with_checksum({0x0B, 0x10, 0, 0, 0, 0, 0x01, 0x01, 0x40, 0x1F});
    ASSERT_EQ(controller.handle(entry_0_to_8000, 0), (Bytes{0x04, 0x10, 0x06, 0x1A}));
    // Both bytes are read at the same instant; at different times they could belong to two
    // positions.
    const auto position = [&](std::uint64_t now_ns) {
        return controller.peek(0x0090 + 4, now_ns) | controller.peek(0x0090 + 5, now_ns) << 8;
    };
    constexpr std::uint64_t kRunNs = 10000000;  // 10 ms: 100 units
    // These reads are made only for their effect on the controller, and their values are dropped.
    // With 70000 ns there are 142 of them, the last at 9.94 ms; with 10000000 ns there are none.
    for (std::uint64_t t = every_ns; t < kRunNs; t += every_ns) position(t);
    EXPECT_EQ(position(kRunNs), 7500 + 100);
}

// One unit takes 100000 ns. At 50000 ns each read sees half a unit, which rounding down would turn
// into no movement at all; at 130000 ns, losing the 0.3 unit each time would end at 7577 instead
// of 7600.
INSTANTIATE_TEST_SUITE_P(EveryNs, ServoTravelTest,
                         ::testing::Values(50000, 70000, 130000, 1000000, 10000000));

}  // namespace
