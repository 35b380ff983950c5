// Motions, KRC3 keys and servo positions on the scripted board: the packets,
// the reply checks, the options cache of a motion play and its timed wait.
#include <vector>

#include "command_test_support.h"

namespace {

using command_test::ack_reply;
using command_test::Call;
using command_test::Command;
using command_test::kUntouched;
using fake::Bytes;

// An options read reply carrying options bytes b0 and b1.
Bytes options_reply(unsigned char b0, unsigned char b1) { return {0x05, 0x00, b0, b1, 0x00}; }
// Bit 3 of options byte 0, which ends the wait after a motion is started; the other bits of a poll
// do not matter for that.
constexpr unsigned char kDone = 0x08;

// A memory read of two bytes at address 0. The last byte is the sum 0x0A + 0x20 + 0x02 = 0x2C.
const Bytes kOptionsRead = {0x0A, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x2C};

class Motion : public Command {
protected:
    // Sets the cached options directly, without an exchange. Call it after fresh(), which zeroes
    // the link and the cache with it.
    void cache(unsigned char b0, unsigned char b1) {
        link.options[0] = b0;
        link.options[1] = b1;
    }
    // Good replies for the three exchanges that start a motion.
    void queue_start() {
        // The exchanges are stop, call and restart, in that order. Replies for the polls have to
        // be queued after these.
        for (int i = 0; i < 3; ++i) fake::queue_reply(ack_reply());
    }
    int polls() const {
        int n = 0;
        // The comparison adds 1 for a match. Whole packets are compared, so the three starting
        // packets of a play are not counted as polls.
        for (const Bytes& s : fake::sends()) n += s == kOptionsRead;
        return n;
    }
};

// ---- Packets ---------------------------------------------------------------

TEST_F(Motion, PlaySendsStopCallRestartThenPolls) {
    cache(0x00, 0x00);
    queue_start();
    fake::queue_reply(options_reply(kDone, 0x00));
    EXPECT_EQ(halvo_play_motion(&link, 0, 1000000), 0);
    const std::vector<Bytes> expected = {
        {0x13, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0xFD, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0x16},
        {0x07, 0x0C, 0xB8, 0x0B, 0x00, 0x00, 0xD6},
        {0x09, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x0E},
        kOptionsRead,
    };
    // With a cache of zeros the first packet carries options byte 0 as 0x01 and the third as 0x03.
    // The bytes of the first add up to 0x116, so it ends in 0x16.
    EXPECT_EQ(fake::sends(), expected);
    EXPECT_EQ(error(), kUntouched);
}

// The address is 3000 + 4864 * motion, sent low byte first from byte 2. Motion 1 gives 7864 =
// 0x1EB8, so 0xB8, 0x1E, 0x00. Motion 3449 gives 0x10006B8, of which only 0xB8, 0x06, 0x00 is
// sent.
TEST_F(Motion, CallAddressKeepsItsLowThreeBytes) {
    struct Case {
        std::uint32_t motion;
        Bytes packet;
    };
    const Case cases[] = {
        {1, {0x07, 0x0C, 0xB8, 0x1E, 0x00, 0x00, 0xE9}},
        {3449, {0x07, 0x0C, 0xB8, 0x06, 0x00, 0x00, 0xD1}},  // address above 0xFFFFFF
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.motion);
        fresh();
        queue_start();
        fake::queue_reply(options_reply(kDone, 0));
        EXPECT_EQ(halvo_play_motion(&link, c.motion, 0), 0);
        // Stops the test here if the call packet is absent; the next line would otherwise index
        // past the end.
        ASSERT_GE(fake::sends().size(), 2u);
        EXPECT_EQ(fake::sends()[1], c.packet);
    }
}

// Starting from 0x4D, the stop step clears bit 2 and sends 0x49; the restart step then clears bit
// 3, sets bit 1 and sends 0x43. The remaining bits and the whole of byte 1 go back to the
// controller as they were cached.
TEST_F(Motion, PlayWritesTheUpdatedCacheAndKeepsOptionsByteOne) {
    cache(0x4D, 0x80);
    queue_start();
    fake::queue_reply(options_reply(kDone, 0x80));
    EXPECT_EQ(halvo_play_motion(&link, 0, 1000000), 0);
    const std::vector<Bytes>& s = fake::sends();
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0][6], 0x49);
    EXPECT_EQ(s[0][7], 0x80);
    EXPECT_EQ(s[0][18], 0xDE);
    EXPECT_EQ(s[2], (Bytes{0x09, 0x00, 0x02, 0x00, 0x00, 0x00, 0x43, 0x80, 0xCE}));
}

struct WireCase {
    const char* name;
    Call call;
    Bytes packet;
    Bytes reply;
};

// A servo packet has 9 bytes plus 2 for each mask bit that is set: the five mask bytes last one
// first, 0x01, then the position low byte first once per servo. The mask 0x03, 0, 0, 0, 0x80 has
// three bits set, hence 15 bytes. The KRC3 keys go the other way round, high byte first.
TEST_F(Motion, RemoteAndServoPacketsOnTheWire) {
    const Bytes servo_ok = {0x04, 0x10, 0x06, 0x1A};
    // One row per case.
    // clang-format off
    const WireCase cases[] = {
        {"stop motion", [](HalvoInstance* l) { return halvo_stop_motion(l); },
         {0x09, 0x00, 0x02, 0x00, 0x00, 0x00, 0x19, 0x80, 0xA4}, ack_reply()},
        {"krc3 keys", [](HalvoInstance* l) { return halvo_krc3_buttons(l, 0x1234, 1, 2, 3, 4); },
         {0x0D, 0x00, 0x02, 0x50, 0x03, 0x00, 0x12, 0x34, 0x01, 0x02, 0x03, 0x04, 0xB2}, ack_reply()},
        {"krc3 high bits dropped", [](HalvoInstance* l) { return halvo_krc3_buttons(l, 0xFFFF1234u, 1, 2, 3, 4); },
         {0x0D, 0x00, 0x02, 0x50, 0x03, 0x00, 0x12, 0x34, 0x01, 0x02, 0x03, 0x04, 0xB2}, ack_reply()},
        {"servo pos, no servo",
         [](HalvoInstance* l) {
             const unsigned char mask[5] = {0, 0, 0, 0, 0};
             return halvo_send_ics_pos(l, mask, 0x1D4C);
         },
         {0x09, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x1A}, servo_ok},
        {"servo pos, one servo",
         [](HalvoInstance* l) {
             const unsigned char mask[5] = {0x01, 0, 0, 0, 0};
             return halvo_send_ics_pos(l, mask, 0x1D4C);
         },
         {0x0B, 0x10, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x4C, 0x1D, 0x86}, servo_ok},
        {"servo pos, mask last byte first, high pos bits dropped",
         [](HalvoInstance* l) {
             const unsigned char mask[5] = {0x03, 0, 0, 0, 0x80};
             return halvo_send_ics_pos(l, mask, 0xABCD1D4Cu);
         },
         {0x0F, 0x10, 0x80, 0x00, 0x00, 0x00, 0x03, 0x01, 0x4C, 0x1D, 0x4C, 0x1D, 0x4C, 0x1D, 0xDE}, servo_ok},
    };
    // clang-format on
    for (const WireCase& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        fill_swap(0xEE);
        // Differs from the 0x19, 0x80 that the stop packet writes, so that packet cannot have come
        // from the cache, and a change to the cache would show.
        cache(0x12, 0x34);
        fake::queue_reply(c.reply);
        EXPECT_EQ(c.call(&link), 0);
        EXPECT_EQ(fake::sends(), std::vector<Bytes>{c.packet});
        EXPECT_EQ(link.options[0], 0x12);  // none of these touches the cache
        EXPECT_EQ(link.options[1], 0x34);
        EXPECT_EQ(error(), kUntouched);
    }
}

// Forty mask bits give 9 + 2 * 40 = 89 bytes, 0x59 in the length byte. The position words fill
// bytes 8 to 87, so the low byte 0x02 comes first and the high byte 0x01 last.
TEST_F(Motion, AllFortyServosGiveTheLongestPacket) {
    const unsigned char mask[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    fake::queue_reply({0x04, 0x10, 0x06, 0x1A});
    EXPECT_EQ(halvo_send_ics_pos(&link, mask, 0x0102), 0);
    ASSERT_EQ(fake::sends().size(), 1u);
    const Bytes& packet = fake::sends()[0];
    ASSERT_EQ(packet.size(), 89u);
    EXPECT_EQ(packet[0], 0x59);
    EXPECT_EQ(packet[8], 0x02);
    EXPECT_EQ(packet[87], 0x01);
    unsigned sum = 0;
    for (std::size_t i = 0; i < 88; ++i) sum += packet[i];
    EXPECT_EQ(packet[88], sum & 0xFF);
}

// The packet holds the mask in reverse order, so reversing it in place would change the caller's
// array and make the second packet differ. Four bits are set, which gives 9 + 8 = 17 bytes.
TEST_F(Motion, ServoMaskIsLeftAsTheCallerGaveIt) {
    unsigned char mask[5] = {0x03, 0x00, 0x10, 0x00, 0x80};
    fake::queue_reply({0x04, 0x10, 0x06, 0x1A});
    fake::queue_reply({0x04, 0x00, 0x06, 0x0A});  // rejected: the mask must survive failure too
    EXPECT_EQ(halvo_send_ics_pos(&link, mask, 0x1D4C), 0);
    EXPECT_EQ(halvo_send_ics_pos(&link, mask, 0x1D4C), -1);
    EXPECT_EQ(Bytes(mask, mask + 5), (Bytes{0x03, 0x00, 0x10, 0x00, 0x80}));
    ASSERT_EQ(fake::sends().size(), 2u);
    EXPECT_EQ(fake::sends()[0], fake::sends()[1]);
    EXPECT_EQ(fake::sends()[0].size(), 17u);
}

// ---- Replies ---------------------------------------------------------------

struct ReplyCase {
    const char* name;
    Call call;
    Bytes reply;
    int result;
    const char* message;
};

// Each command needs at least 4 bytes and looks at one of them: stop wants 0x00 at byte 1, the
// keys want 0x06 at byte 2, and servo positions want 0x10 at byte 1. The accepted rows carry odd
// values elsewhere to show that the rest is ignored.
TEST_F(Motion, SingleExchangeCommandsJudgeCountAndOneByte) {
    auto stop = [](HalvoInstance* l) { return halvo_stop_motion(l); };
    auto keys = [](HalvoInstance* l) { return halvo_krc3_buttons(l, 1, 0, 0, 0, 0); };
    auto servo = [](HalvoInstance* l) {
        const unsigned char mask[5] = {1, 0, 0, 0, 0};
        return halvo_send_ics_pos(l, mask, 100);
    };
    // One row per case.
    // clang-format off
    const ReplyCase cases[] = {
        {"stop: byte 1 is 0x00, bad checksum", stop, {0x00, 0x00, 0x15, 0xFF}, 0, kUntouched},
        {"stop: byte 1 wrong", stop, {0x04, 0x06, 0x06, 0x10}, -1, "Response was not valid."},
        {"stop: 3 bytes", stop, {0x04, 0x00, 0x06}, -1, "Response was not valid."},
        {"keys: byte 2 is 0x06, bad checksum", keys, {0x09, 0x33, 0x06, 0x00}, 0, kUntouched},
        {"keys: byte 2 wrong", keys, {0x04, 0x00, 0x15, 0x19}, -1, "Bad response trying emulate KRC3 keypress."},
        {"keys: 3 bytes", keys, {0x04, 0x00, 0x06}, -1, "Bad response trying emulate KRC3 keypress."},
        {"servo: byte 1 is 0x10, bad checksum", servo, {0x04, 0x10, 0x00, 0x00}, 0, kUntouched},
        {"servo: byte 1 wrong", servo, {0x04, 0x00, 0x06, 0x0A}, -1, "Response was not valid"},
        {"servo: 3 bytes", servo, {0x04, 0x10, 0x06}, -1, "Response was not valid"},
    };
    // clang-format on
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        fake::queue_reply(c.reply);
        EXPECT_EQ(c.call(&link), c.result);
        EXPECT_EQ(error(), c.message);
    }
}

// A failed send returns before any reply is judged, so the text from the transport layer remains
// and not the stop command's own message.
TEST_F(Motion, TransportFailureIsPassedUp) {
    fake::fail("com3_Send");
    EXPECT_EQ(halvo_stop_motion(&link), -1);
    EXPECT_EQ(error(), "ERROR: halvo_write: Write to COM3 failed.\n");
}

struct StepCase {
    const char* name;
    int good_steps;  // replies accepted before the bad one
    Bytes bad_reply;
    const char* message;
    // The cache changes before the stop and the restart exchange, not after their replies. A
    // failure in stop or call therefore leaves 0x49, one in restart 0x43.
    unsigned char cached_b0;  // from 0x4D before the call
};

// An acknowledgement is 0x06 at byte 2 of at least 4 bytes; the call row with 0x06 at byte 1 is
// refused. The count of sends shows that no later step runs, and the missing delay that the wait
// never begins.
TEST_F(Motion, AFailedStepStopsThePlayAndKeepsTheCacheItWrote) {
    // One row per case.
    // clang-format off
    const StepCase cases[] = {
        {"stop EEPROM: 3 bytes", 0, {0x04, 0x00, 0x06}, "Bad response trying to stop EEPROM.", 0x49},
        {"stop EEPROM: not acknowledged", 0, {0x04, 0x00, 0x15, 0x19}, "Bad response trying to stop EEPROM.",
         0x49},
        {"call: 3 bytes", 1, {0x04, 0x00, 0x06}, "Bad response trying to call the motion.", 0x49},
        {"call: not acknowledged", 1, {0x04, 0x06, 0x00, 0x0A}, "Bad response trying to call the motion.", 0x49},
        {"restart: 3 bytes", 2, {0x04, 0x00, 0x06}, "Bad response while trying to restart EEPROM.", 0x43},
        {"restart: not acknowledged", 2, {0x04, 0x00, 0x07, 0x0B}, "Bad response while trying to restart EEPROM.",
         0x43},
    };
    // clang-format on
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        cache(0x4D, 0x80);
        for (int i = 0; i < c.good_steps; ++i) fake::queue_reply(ack_reply());
        fake::queue_reply(c.bad_reply);
        fake::queue_reply(ack_reply());  // would let a wrongly accepted step go on
        EXPECT_EQ(halvo_play_motion(&link, 2, 0), -1);
        EXPECT_EQ(error(), c.message);
        EXPECT_EQ(sends(), c.good_steps + 1);
        EXPECT_EQ(link.options[0], c.cached_b0);
        EXPECT_EQ(link.options[1], 0x80);
        EXPECT_EQ(fake::count("delay_ms"), 0);
    }
}

// The cache already holds 0x49 although no packet left, so after a failed play it can differ from
// what the controller has.
TEST_F(Motion, CacheIsUpdatedBeforeAFailingSend) {
    cache(0x4D, 0x80);
    fake::fail("com3_ClearRFIFO");
    EXPECT_EQ(halvo_play_motion(&link, 0, 0), -1);
    EXPECT_EQ(error(), "ERROR: halvo_purge: Fail to clear FIFO.\n");
    EXPECT_EQ(sends(), 0);
    EXPECT_EQ(link.options[0], 0x49);
}

// ---- The wait ----------------------------------------------------------------

TEST_F(Motion, EachPollRefreshesTheWholeCache) {
    cache(0x4D, 0x80);
    queue_start();
    fake::queue_reply(options_reply(0x41, 0x81));
    // 0x41 has bit 3 clear, so the play polls again; 0x5B has it set and ends the wait. Both bytes
    // of each poll replace the cached ones, even where they differ from what the play wrote.
    fake::queue_reply(options_reply(0x5B, 0x7F));
    EXPECT_EQ(halvo_play_motion(&link, 0, 1000000), 0);
    EXPECT_EQ(polls(), 2);
    EXPECT_EQ(link.options[0], 0x5B);
    EXPECT_EQ(link.options[1], 0x7F);
}

TEST_F(Motion, DoneAtTheFirstPollReturnsWithoutDelay) {
    queue_start();
    fake::queue_reply(options_reply(kDone, 0));
    // The timeout -1 gives the longest wait, so the early return can only come from the bit in the
    // first poll.
    EXPECT_EQ(halvo_play_motion(&link, 0, -1), 0);
    EXPECT_EQ(polls(), 1);
    EXPECT_EQ(fake::count("delay_ms"), 0);
}

TEST_F(Motion, AFailedPollEndsThePlayWithItsResult) {
    cache(0x4D, 0x80);
    queue_start();
    fake::queue_reply(options_reply(0x00, 0x00));
    // Has the right length and even the done bit at byte 2, but byte 1 is not 0x00. The reply
    // check must come first, or this would end the play as a success.
    fake::queue_reply({0x05, 0x01, 0x08, 0x00, 0x00});
    EXPECT_EQ(halvo_play_motion(&link, 0, 1000000), -1);
    EXPECT_EQ(error(), "Response was not an option packet");
    EXPECT_EQ(polls(), 2);
    EXPECT_EQ(link.options[0], 0x00);  // the first poll's value stays
}

struct WaitCase {
    std::int32_t timeout_us;
    std::uint32_t clock;
    // The elapsed time is checked after each delay. 49999 us gives a bound of 50 ms, met by the
    // first delay, so one poll; 50000 us gives 51 ms, so a second poll follows at 50 ms.
    int polls;
};

// With a clock that only delay_ms moves, the polls fall at 0, 50, 100 ...
// ms, so the count shows the bound: timeout_us / 1000 + 1 ms, reached when
// the elapsed time is at least that much, modulo 2^32.
TEST_F(Motion, WaitBoundAndFiftyMillisecondDelaysOnTheFakeClock) {
    // One row per case.
    // clang-format off
    const WaitCase cases[] = {
        {0, 0, 1},           {999, 0, 1},         {1000, 0, 1},         {49999, 0, 1},
        {50000, 0, 2},       {200000, 0, 5},      {200000, 0xFFFFFF9Cu, 5},
        {-1, 0, 8},  // 4294968 ms: still waiting after seven delays
    };
    // clang-format on
    for (const WaitCase& c : cases) {
        SCOPED_TRACE(c.timeout_us);
        SCOPED_TRACE(c.clock);
        fresh();
        // The start 0xFFFFFF9C lies 100 ms before the 32-bit clock wraps, so the second delay
        // takes it to 0; the elapsed time must still come out right.
        fake::set_clock(c.clock, 0);
        queue_start();
        for (int i = 1; i < c.polls; ++i) fake::queue_reply(options_reply(0x00, 0x00));
        // A last poll that ends the wait, so a wrong bound cannot run away.
        fake::queue_reply(options_reply(c.timeout_us == -1 ? kDone : 0x00, 0x00));
        // Spare replies for a wait that runs too long: it then ends normally and fails on the poll
        // count.
        for (int i = 0; i < 3; ++i) fake::queue_reply(options_reply(kDone, 0x00));
        // Running out of time also returns 0, without an error text; the rows other than -1 never
        // see the done bit.
        EXPECT_EQ(halvo_play_motion(&link, 0, c.timeout_us), 0);
        EXPECT_EQ(polls(), c.polls);
        // A wait that times out has a delay after every poll, the last included. One that ends on
        // the done bit returns straight from the last poll, so it has one delay fewer.
        const int delays = c.timeout_us == -1 ? c.polls - 1 : c.polls;
        EXPECT_EQ(fake::count("delay_ms"), delays);
        for (const fake::Call& call : fake::calls()) {
            if (call.name == "delay_ms") {
                EXPECT_EQ(call.args, std::vector<std::int64_t>{50});
            }
        }
        // Unsigned subtraction keeps this right across the wrap: from 0xFFFFFF9C, five delays end
        // at 150, and the difference is 250.
        EXPECT_EQ(fake::now() - c.clock, 50u * static_cast<unsigned>(delays));
        EXPECT_EQ(error(), kUntouched);
    }
}

}  // namespace
