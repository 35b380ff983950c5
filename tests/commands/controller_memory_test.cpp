// The memory commands on the scripted board: the packets on the wire, how a
// reply is judged, argument checks, and what a caller gets back.
#include <climits>
#include <vector>

#include "command_test_support.h"

namespace {

using command_test::Call;
using command_test::Command;
using command_test::kUntouched;
using command_test::word_reply;
using fake::Bytes;

// A fixture of its own with nothing added: GoogleTest names the suite after the class and wants
// one fixture class per suite, so these tests stay apart from others built on Command.
class MemoryCommand : public Command {};

// Targets for the out pointers in the tables. The lambdas there capture nothing, so the targets
// need static storage; their values carry over between rows and tests, and a test that checks them
// must set them first.
int discard_int = 0;
unsigned int discard_uint = 0;
unsigned char discard_uchar = 0;

// ---- Packets ---------------------------------------------------------------

struct WireCase {
    const char* name;
    Call call;
    std::vector<Bytes> packets;  // one per exchange, in order
    Bytes reply;                 // given to every exchange
};

// A read packet has ten bytes: the address low byte first in bytes 6 and 7, the byte count in byte
// 8, then the low byte of the sum of all before it. For the pio value, 0x0A + 0x20 + 0x3A + 0x02 =
// 0x66. A write has its address in bytes 3 and 4 and its data from byte 6; counter 0 = 0xFF sums
// to 0x164 and ends in 0x64.
TEST_F(MemoryCommand, SendsExactlyThePacketsOfEachPlace) {
    const Bytes word = word_reply(0x01, 0x00);
    const Bytes counter = {0x04, 0x00, 0x07, 0x0B};
    const Bytes written = {0x04, 0x00, 0x06, 0x0A};
    // One row per case.
    // clang-format off
    const WireCase cases[] = {
        {"pio value", [](HalvoInstance* l) { return halvo_read_pio(l, &discard_uint); },
         {{0x0A, 0x00, 0x20, 0x00, 0x00, 0x00, 0x3A, 0x00, 0x02, 0x66}}, word},
        {"pio direction", [](HalvoInstance* l) { return halvo_get_pio_direction(l, &discard_uint); },
         {{0x0A, 0x00, 0x20, 0x00, 0x00, 0x00, 0x38, 0x00, 0x02, 0x64}}, word},
        {"analog port 0: first words, then second words",
         [](HalvoInstance* l) { return halvo_read_analog(l, &discard_int, 0); },
         {{0x0A, 0x00, 0x20, 0x00, 0x00, 0x00, 0x22, 0x00, 0x02, 0x4E},
          {0x0A, 0x00, 0x20, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x02, 0x38}}, word},
        {"analog port 10", [](HalvoInstance* l) { return halvo_read_analog(l, &discard_int, 10); },
         {{0x0A, 0x00, 0x20, 0x00, 0x00, 0x00, 0x36, 0x00, 0x02, 0x62},
          {0x0A, 0x00, 0x20, 0x00, 0x00, 0x00, 0x20, 0x00, 0x02, 0x4C}}, word},
        {"counter 0", [](HalvoInstance* l) { return halvo_get_counter(l, &discard_uchar, 0); },
         {{0x0A, 0x00, 0x20, 0x00, 0x00, 0x00, 0x57, 0x04, 0x01, 0x86}}, counter},
        {"counter 10", [](HalvoInstance* l) { return halvo_get_counter(l, &discard_uchar, 10); },
         {{0x0A, 0x00, 0x20, 0x00, 0x00, 0x00, 0x61, 0x04, 0x01, 0x90}}, counter},
        {"servo data 1/1", [](HalvoInstance* l) { return halvo_get_servo_data(l, 1, 1); },
         {{0x0A, 0x00, 0x20, 0x00, 0x00, 0x00, 0xA5, 0x00, 0x02, 0xD1}}, word},
        {"servo data 34/57, the last address", [](HalvoInstance* l) { return halvo_get_servo_data(l, 34, 57); },
         {{0x0A, 0x00, 0x20, 0x00, 0x00, 0x00, 0x71, 0x03, 0x02, 0xA0}}, word},
        {"servo pos", [](HalvoInstance* l) { return halvo_get_servo_pos(l, 0); },
         {{0x0A, 0x00, 0x20, 0x00, 0x00, 0x00, 0x94, 0x00, 0x02, 0xC0}}, word},
        {"servo id reads the word of field 1", [](HalvoInstance* l) { return halvo_get_servo_id(l, 0); },
         {{0x0A, 0x00, 0x20, 0x00, 0x00, 0x00, 0x91, 0x00, 0x02, 0xBD}}, word},
        {"servo setpos", [](HalvoInstance* l) { return halvo_get_servo_setpos(l, 0); },
         {{0x0A, 0x00, 0x20, 0x00, 0x00, 0x00, 0x96, 0x00, 0x02, 0xC2}}, word},
        {"servo trim", [](HalvoInstance* l) { return halvo_get_servo_trim(l, 0); },
         {{0x0A, 0x00, 0x20, 0x00, 0x00, 0x00, 0x92, 0x00, 0x02, 0xBE}}, word},
        // The writes carry their own register's bytes only: no stray byte
        // for the next address.
        {"pio direction 0, two bytes at 0x38", [](HalvoInstance* l) { return halvo_set_pio_direction(l, 0); },
         {{0x09, 0x00, 0x02, 0x38, 0x00, 0x00, 0x00, 0x00, 0x43}}, written},
        {"pio direction, all bits: ports only",
         [](HalvoInstance* l) { return halvo_set_pio_direction(l, 0xFFFFFFFFu); },
         {{0x09, 0x00, 0x02, 0x38, 0x00, 0x00, 0x2F, 0x00, 0x72}}, written},
        {"pio value 0x10: bit 4 is no port", [](HalvoInstance* l) { return halvo_write_pio(l, 0x10); },
         {{0x09, 0x00, 0x02, 0x3A, 0x00, 0x00, 0x00, 0x00, 0x45}}, written},
        {"pio value 0x2F", [](HalvoInstance* l) { return halvo_write_pio(l, 0x2F); },
         {{0x09, 0x00, 0x02, 0x3A, 0x00, 0x00, 0x2F, 0x00, 0x74}}, written},
        {"counter 0 = 0xFF, one byte", [](HalvoInstance* l) { return halvo_set_counter(l, 0, 0xFF); },
         {{0x08, 0x00, 0x02, 0x57, 0x04, 0x00, 0xFF, 0x64}}, written},
        {"counter 10 = 0x12", [](HalvoInstance* l) { return halvo_set_counter(l, 10, 0x12); },
         {{0x08, 0x00, 0x02, 0x61, 0x04, 0x00, 0x12, 0x81}}, written},
    };
    // clang-format on
    for (const WireCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Must come before the fill, because fresh() zeroes the whole link, swap buffer included,
        // and a leaked zero would look like the zeros the packets contain anyway.
        fresh();
        fill_swap(0xEE);  // what an earlier exchange left must not leak out
        for (std::size_t i = 0; i < c.packets.size(); ++i) fake::queue_reply(c.reply);
        // Not a test for 0: the servo getters return the value they read, which is 1 with this
        // reply, while the other commands return 0.
        EXPECT_GE(c.call(&link), 0);
        // Whole lists are compared, so an extra, missing or reordered packet fails too. The servo
        // rows fix the address as 0x90 + 20 * index + field: 1/1 gives 0x90 + 21 = 0xA5, and 34/57
        // gives 0x90 + 737 = 0x371. An analog port is read at 0x22 + 2 * port and then at 0x0C + 2
        // * port.
        EXPECT_EQ(fake::sends(), c.packets);
        EXPECT_EQ(error(), kUntouched);
    }
}

// ---- Replies ---------------------------------------------------------------

struct RejectCase {
    const char* name;
    Call call;
    Bytes reply;
    // Compared in full, since some texts differ by one character: a counter read ends its message
    // with a full stop, a counter write does not.
    const char* message;
};

// Each command appears twice: once with a reply that is too short but has the right byte 1, if it
// gets that far, and once with the full length but byte 1 not 0x00. A word read needs 5 bytes, a
// counter read and the writes need 4, so the same 4 bytes can be enough for one command and short
// for another.
TEST_F(MemoryCommand, RejectsAShortReplyOrAWrongCommandByteWithItsOwnMessage) {
    // The arguments of these calls are all in range, so each call gets past its range check and
    // fails on the reply.
    auto pio = [](HalvoInstance* l) { return halvo_read_pio(l, &discard_uint); };
    auto direction = [](HalvoInstance* l) { return halvo_get_pio_direction(l, &discard_uint); };
    auto analog = [](HalvoInstance* l) { return halvo_read_analog(l, &discard_int, 3); };
    auto counter = [](HalvoInstance* l) { return halvo_get_counter(l, &discard_uchar, 3); };
    auto servo = [](HalvoInstance* l) { return halvo_get_servo_data(l, 3, 3); };
    auto set_dir = [](HalvoInstance* l) { return halvo_set_pio_direction(l, 1); };
    auto write = [](HalvoInstance* l) { return halvo_write_pio(l, 1); };
    auto set_counter = [](HalvoInstance* l) { return halvo_set_counter(l, 1, 1); };
    // One row per case.
    // clang-format off
    const RejectCase cases[] = {
        {"pio short", pio, {0x05, 0x00, 0x01, 0x00}, "Response was not digital values"},
        {"pio byte 1", pio, {0x05, 0x01, 0x01, 0x00, 0x07}, "Response was not digital values"},
        {"direction short", direction, {0x05, 0x00, 0x01}, "Response was invalid"},
        {"direction byte 1", direction, {0x05, 0xFF, 0x01, 0x00, 0x05}, "Response was invalid"},
        {"analog 4 bytes to a 2-byte read", analog, {0x04, 0x00, 0x01, 0x05}, "Response was not analog values"},
        {"analog byte 1", analog, {0x05, 0x20, 0x01, 0x00, 0x26}, "Response was not analog values"},
        {"counter short", counter, {0x04, 0x00, 0x01}, "Response was not valid."},
        {"counter byte 1", counter, {0x04, 0x06, 0x01, 0x0B}, "Response was not valid."},
        {"servo short", servo, {0x05, 0x00, 0x01, 0x00}, "Response was not valid"},
        {"servo byte 1", servo, {0x05, 0x02, 0x01, 0x00, 0x08}, "Response was not valid"},
        {"direction write short", set_dir, {0x04, 0x00, 0x06}, "Response was not valid"},
        {"direction write byte 1", set_dir, {0x04, 0x06, 0x06, 0x10}, "Response was not valid"},
        {"value write short", write, {0x04}, "Response was not valid"},
        {"value write byte 1", write, {0x04, 0x15, 0x06, 0x1F}, "Response was not valid"},
        {"counter write short", set_counter, {}, "Response was not valid"},
        {"counter write byte 1", set_counter, {0x04, 0x01, 0x06, 0x0B}, "Response was not valid"},
    };
    // clang-format on
    for (const RejectCase& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        fake::queue_reply(c.reply);
        EXPECT_EQ(c.call(&link), -1);
        EXPECT_EQ(error(), c.message);
        // A rejected reply is not followed by a second try, and the analog read does not go on to
        // its second word.
        EXPECT_EQ(sends(), 1);
    }
}

// Only the number of bytes received and byte 1 decide. The first reply claims length 0x99 but has
// the 5 bytes a word read needs, and its word 0x012A masked with 0x2F gives 0x2A. The second
// claims length 0 and has the 4 bytes a write needs.
TEST_F(MemoryCommand, AcceptsAReplyWithAWrongLengthByteAndChecksum) {
    fake::queue_reply({0x99, 0x00, 0x2A, 0x01, 0x00});
    unsigned int value = 0;
    EXPECT_EQ(halvo_read_pio(&link, &value), 0);
    EXPECT_EQ(value, 0x2Au);
    fake::queue_reply({0x00, 0x00, 0x06, 0x00});
    EXPECT_EQ(halvo_set_counter(&link, 4, 9), 0);
    EXPECT_EQ(error(), kUntouched);
}

// A controller that stays silent is reported like a short reply, with the message of the command
// and not one of the transport layer.
TEST_F(MemoryCommand, MissingReplyGivesTheCommandsMessageOnTheFakeClock) {
    fake::queue_no_reply();
    unsigned char value = 0x5A;
    EXPECT_EQ(halvo_get_counter(&link, &value, 2), -1);
    EXPECT_EQ(error(), "Response was not valid.");
    EXPECT_EQ(value, 0x5A);
    // The wait for the reply must run on the fake clock, which moves past 1000 here; a command
    // that gave up at once would leave it lower.
    EXPECT_GT(fake::now(), 1000u);
}

// Clearing the receive FIFO comes before the send, so nothing reaches the wire. The error text is
// the lower layer's own; the command must not write its reply message over it.
TEST_F(MemoryCommand, PassesATransportFailureUpWithItsMessage) {
    fake::fail("com3_ClearRFIFO");
    EXPECT_EQ(halvo_write_pio(&link, 1), -1);
    EXPECT_EQ(error(), "ERROR: halvo_purge: Fail to clear FIFO.\n");
    EXPECT_EQ(sends(), 0);
}

// ---- What the caller gets --------------------------------------------------

struct AnalogCase {
    unsigned int first, second;
    // Two 16-bit words can add up to as little as -65536, so the sum does not fit in 16 bits.
    int sum;
};

// Each word is sign-extended before the addition: 0x0200 is 512 and 0xFFF0 is -16, which gives
// 496. Adding first and converting afterwards would turn 0x7FFF + 0x7FFF = 65534 into -2, and
// 0x8000 + 0x8000 into 0.
TEST_F(MemoryCommand, AnalogWordsAreSixteenBitTwosComplement) {
    const AnalogCase cases[] = {
        {0x0200, 0xFFF0, 496}, {0x8000, 0x8000, -65536}, {0x8000, 0x0000, -32768},
        {0xFFFF, 0x0001, 0},   {0x8001, 0x0000, -32767}, {0x7FFF, 0x7FFF, 65534},
        {0xFFFF, 0xFFFF, -2},
    };
    for (const AnalogCase& c : cases) {
        SCOPED_TRACE(c.first);
        SCOPED_TRACE(c.second);
        fresh();
        fake::queue_reply(word_reply(c.first & 0xFF, c.first >> 8));
        fake::queue_reply(word_reply(c.second & 0xFF, c.second >> 8));
        // A start value that is no expected sum, so a row where nothing is stored cannot pass, not
        // even the one that expects 0.
        int value = 12345;
        EXPECT_EQ(halvo_read_analog(&link, &value, 1), 0);
        EXPECT_EQ(value, c.sum);
    }
}

TEST_F(MemoryCommand, AnalogStopsAfterAFailedFirstRead) {
    fake::queue_reply({0x05, 0x00, 0x01});
    // A good second reply stands ready, so a command that ignored the first failure would send
    // again and be caught by the count below.
    fake::queue_reply(word_reply(0x01, 0x00));
    int value = 777;
    EXPECT_EQ(halvo_read_analog(&link, &value, 0), -1);
    EXPECT_EQ(error(), "Response was not analog values");
    EXPECT_EQ(sends(), 1);
    EXPECT_EQ(value, 777);
}

// The port mask is 0x2F, bits 0 to 3 and bit 5, and it applies to the word, not just to its low
// byte: 0xFFFF gives 0x2F.
TEST_F(MemoryCommand, PioReadsDeliverOnlyThePortBits) {
    fake::queue_reply(word_reply(0xFF, 0xFF));
    // Bits are set all over the variable beforehand, which shows that the read replaces it whole
    // and does not only change the port bits.
    unsigned int value = 0xDEADBEEF;
    EXPECT_EQ(halvo_read_pio(&link, &value), 0);
    EXPECT_EQ(value, 0x2Fu);
    // The low byte 0xD0 holds exactly the bits outside the mask and the high byte holds 0x2F, so
    // the result is 0 only if the low byte comes first.
    fake::queue_reply(word_reply(0xD0, 0x2F));
    EXPECT_EQ(halvo_get_pio_direction(&link, &value), 0);
    EXPECT_EQ(value, 0x00u);
}

TEST_F(MemoryCommand, CounterReadDeliversTheByteUnchanged) {
    fake::queue_reply({0x04, 0x00, 0xAB, 0x00});
    unsigned char value = 0;
    EXPECT_EQ(halvo_get_counter(&link, &value, 7), 0);
    EXPECT_EQ(value, 0xAB);
}

// The value is the return value itself, so 0xFFFF must come back as 65535; sign-extended it would
// be -1, the failure result. The low byte comes first: 0x05, 0x10 is 0x1005.
TEST_F(MemoryCommand, ServoDataIsTheUnsignedWord) {
    fake::queue_reply(word_reply(0xFF, 0xFF));
    EXPECT_EQ(halvo_get_servo_data(&link, 0, 0), 65535);
    fake::queue_reply(word_reply(0x05, 0x10));
    EXPECT_EQ(halvo_get_servo_data(&link, 2, 1), 0x1005);
    fake::queue_reply(word_reply(0x10, 0x02));
    EXPECT_EQ(halvo_get_servo_trim(&link, 2), 0x0210);
}

// The packet table shows that the id is read as a two-byte word, so the command has to drop the
// high byte: 0x1005 gives 5. An id of 0xFF gives 255 and stays distinct from the failure result
// -1.
TEST_F(MemoryCommand, ServoIdIsEntryByteOneAlone) {
    // Entry byte 1 is 0x05; byte 2, read with it, is the trim's low byte.
    fake::queue_reply(word_reply(0x05, 0x10));
    EXPECT_EQ(halvo_get_servo_id(&link, 2), 5);
    fake::queue_reply(word_reply(0xFF, 0xFF));
    EXPECT_EQ(halvo_get_servo_id(&link, 2), 255);
    fake::queue_reply({0x05, 0x00, 0x05});
    EXPECT_EQ(halvo_get_servo_id(&link, 2), -1);
    EXPECT_EQ(error(), "Response was not valid");
}

struct NullOutCase {
    const char* name;
    Call call;
    Bytes reply;
};

// A null out pointer means the value is not wanted; it neither skips the exchange nor hides a
// failure. Each row therefore runs twice, with good replies and with a bad one.
TEST_F(MemoryCommand, NullOutPointerRunsTheWholeExchange) {
    // One row per case.
    // clang-format off
    const NullOutCase cases[] = {
        {"analog", [](HalvoInstance* l) { return halvo_read_analog(l, nullptr, 0); }, word_reply(1, 0)},
        {"pio", [](HalvoInstance* l) { return halvo_read_pio(l, nullptr); }, word_reply(1, 0)},
        {"direction", [](HalvoInstance* l) { return halvo_get_pio_direction(l, nullptr); }, word_reply(1, 0)},
        {"counter", [](HalvoInstance* l) { return halvo_get_counter(l, nullptr, 0); }, {0x04, 0x00, 0x01, 0x05}},
    };
    // clang-format on
    for (const NullOutCase& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        fake::queue_reply(c.reply);
        // The analog read needs a second reply. For the other rows it stays unused, and the
        // fresh() below has to come before the bad reply is queued so that the bad one is next.
        fake::queue_reply(c.reply);
        EXPECT_EQ(c.call(&link), 0);
        EXPECT_EQ(error(), kUntouched);
        fresh();
        fake::queue_reply({0x05, 0x01});
        EXPECT_EQ(c.call(&link), -1);
        EXPECT_NE(error(), kUntouched);
    }
}

// The caller's variable is written only after the last check has passed. For the analog read that
// means after both words: the first one is good here, yet the variable keeps -5.
TEST_F(MemoryCommand, OutPointersKeepTheirValueOnFailure) {
    fake::queue_reply({0x05, 0x01, 0x2A, 0x00, 0x30});
    unsigned int pio = 0x1234;
    EXPECT_EQ(halvo_read_pio(&link, &pio), -1);
    EXPECT_EQ(pio, 0x1234u);
    fake::queue_reply(word_reply(0x01, 0x00));
    fake::queue_reply({0x05, 0x00, 0x01});  // second analog read short
    int analog = -5;
    EXPECT_EQ(halvo_read_analog(&link, &analog, 2), -1);
    EXPECT_EQ(analog, -5);
    // One exchange for pio and two for analog; there is no fresh() in between, so the count covers
    // both calls.
    EXPECT_EQ(sends(), 3);
}

// ---- Argument checks -------------------------------------------------------

struct CheckCase {
    const char* name;
    Call call;
    const char* message;
};

// Valid numbers are 0 to 10 for analog ports and counters, 0 to 34 for the servo index and 0 to 57
// for the field. UINT_MAX is what -1 becomes as an unsigned argument. In the row with index 35 and
// field 58 both are wrong, and the message shows that the index is checked first.
TEST_F(MemoryCommand, RangeChecksComeFirstAndSendNothing) {
    // One row per case.
    // clang-format off
    const CheckCase cases[] = {
        {"analog 11", [](HalvoInstance* l) { return halvo_read_analog(l, &discard_int, 11); },
         "Invalid analog port number"},
        {"analog -1", [](HalvoInstance* l) { return halvo_read_analog(l, &discard_int, UINT_MAX); },
         "Invalid analog port number"},
        {"set counter 11", [](HalvoInstance* l) { return halvo_set_counter(l, 11, 0); }, "Invalid counter number"},
        {"get counter 11", [](HalvoInstance* l) { return halvo_get_counter(l, &discard_uchar, 11); },
         "Invalid counter number"},
        {"get counter -1", [](HalvoInstance* l) { return halvo_get_counter(l, &discard_uchar, UINT_MAX); },
         "Invalid counter number"},
        {"index before field", [](HalvoInstance* l) { return halvo_get_servo_data(l, 35, 58); },
         "Invalid servo index"},
        {"field 58", [](HalvoInstance* l) { return halvo_get_servo_data(l, 0, 58); }, "Invalid servo field"},
        {"field -1", [](HalvoInstance* l) { return halvo_get_servo_data(l, 0, UINT_MAX); }, "Invalid servo field"},
        {"pos index 35", [](HalvoInstance* l) { return halvo_get_servo_pos(l, 35); }, "Invalid servo index"},
        {"id index 35", [](HalvoInstance* l) { return halvo_get_servo_id(l, 35); }, "Invalid servo index"},
        {"setpos index -1", [](HalvoInstance* l) { return halvo_get_servo_setpos(l, UINT_MAX); },
         "Invalid servo index"},
        {"trim index 35", [](HalvoInstance* l) { return halvo_get_servo_trim(l, 35); }, "Invalid servo index"},
    };
    // clang-format on
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        fill_swap(0x77);
        discard_int = 41;
        discard_uchar = 42;
        EXPECT_EQ(c.call(&link), -1);
        EXPECT_EQ(error(), c.message);
        // No board call at all, which is stricter than no send: the check must also precede the
        // clearing of the FIFO.
        EXPECT_TRUE(fake::calls().empty());
        // The unchanged fill shows that no packet was built in the swap buffer before the
        // arguments were checked.
        EXPECT_EQ(swap(HALVO_SWAP_SIZE), Bytes(HALVO_SWAP_SIZE, 0x77));
        EXPECT_EQ(discard_int, 41);
        EXPECT_EQ(discard_uchar, 42);
    }
}

}  // namespace
