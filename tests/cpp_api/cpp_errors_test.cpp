// halvo4.hpp on the scripted board: every failure becomes a halvo::Error with
// the library's exact message and result, arguments reach the C calls in
// their places, and values and bytes come back as results.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <type_traits>

#include "cpp_api_support.h"

namespace cpp_api_test {
namespace {

// Callers that catch std::runtime_error or std::exception also receive the library's failures. A
// closed link is reported apart from these, as std::logic_error.
static_assert(std::is_base_of_v<std::runtime_error, halvo::Error>);
static_assert(std::is_nothrow_copy_constructible_v<halvo::Error>,
              "an exception type whose copy can throw ends the program while unwinding");

// The fake board is reached through free functions, so its state is shared between tests. The
// reset lets a test count calls and read sent packets from zero.
class CppApi : public testing::Test {
protected:
    void SetUp() override { fake::reset(); }
};

// ---- opening -------------------------------------------------------------

struct OpenFailure {
    const char* name;
    // Runs before the constructor, because opening already consumes the scripted replies and
    // failures.
    std::function<void()> arrange;
    const char* message;
};

// Without this GoogleTest would print the parameter as raw bytes, std::function included.
void PrintTo(const OpenFailure& failure, std::ostream* os) { *os << failure.name; }

class ControllerOpenFailure : public testing::TestWithParam<OpenFailure> {
protected:
    void SetUp() override { fake::reset(); }
};

// A constructor that throws leaves no object whose destructor could close the port, so the opening
// code has to close it on its own way out. The count of com3_Close checks exactly that.
TEST_P(ControllerOpenFailure, ThrowsTheLibrarysMessageAndClosesThePort) {
    GetParam().arrange();
    const halvo::Error error = error_of([] { halvo::Controller controller; });
    EXPECT_EQ(error.code(), -1);
    EXPECT_EQ(error.message(), GetParam().message);
    // message() keeps the library's text unchanged, while what() drops one trailing newline. Some
    // messages, such as the one for a silent robot, have none and must come through whole. back()
    // needs a non-empty text, which holds for the table below.
    std::string shown = GetParam().message;
    if (shown.back() == '\n') shown.pop_back();
    EXPECT_EQ(std::string(error.what()), shown) << "what() leaves the newline out";
    EXPECT_EQ(fake::count("com3_Close"), 1) << "no other link uses the port: give it up";
}

// The cases follow the order of opening: port, speed, line format, acknowledge, options. Each lets
// the earlier steps succeed, so the message shows which step stopped it.
INSTANTIATE_TEST_SUITE_P(
    Steps, ControllerOpenFailure,
    testing::Values(OpenFailure{"PortOpen", [] { fake::fail("com3_Init"); },
                                "ERROR: halvo_init_custom: Initial COM3 failed.\n"},
                    OpenFailure{"Speed", [] { fake::fail("com3_SetBaud"); },
                                "ERROR: halvo_init_custom: Set BaudRate 115200 failed.\n"},
                    OpenFailure{"Format", [] { fake::fail("com3_SetFormat"); },
                                "ERROR: halvo_init_custom: Set line parameters failed.\n"},
                    OpenFailure{"SilentRobot", [] { fake::queue_no_reply(); },
                                "Invalid ACK byte from robot."},
                    OpenFailure{"NoOptionPacket",
                                [] {
                                    // The acknowledge has to succeed first, or opening would end
                                    // with the ACK message before it asks for the options.
                                    fake::queue_reply(kAck);
                                    // The checksum is right, 0x05 + 0x01 + 0x4D + 0x80 = 0xD3, so
                                    // the packet is refused for its second byte, 0x01 where
                                    // kOptionsReply has 0x00.
                                    fake::queue_reply({0x05, 0x01, 0x4D, 0x80, 0xD3});
                                },
                                "Response was not an option packet"}),
    [](const testing::TestParamInfo<OpenFailure>& info) { return info.param.name; });

// An ICS link opens without any exchange, so no reply is queued here. The text starts with
// ics_init, which tells the two kinds of link apart.
TEST_F(CppApi, IcsOpenFailureThrowsAndClosesThePort) {
    fake::fail("com3_SetFormat");
    const halvo::Error error = error_of([] { halvo::IcsLink link; });
    EXPECT_EQ(error.code(), -1);
    EXPECT_EQ(error.message(), "ERROR: ics_init: Set line parameters failed.\n");
    EXPECT_STREQ(error.what(), "ERROR: ics_init: Set line parameters failed.");
    EXPECT_EQ(fake::count("com3_Close"), 1);
}

TEST_F(CppApi, InitCustomOpensAsInitDoes) {
    queue_open();
    halvo::Controller controller = halvo::Controller::init_custom(1, 2, 3, 4);
    // sent() joins both packets of the opening: the four-byte acknowledge, then the ten-byte
    // options request. The latter ends in its checksum, 0x0A + 0x20 + 0x02 = 0x2C.
    EXPECT_EQ(fake::sent(), Bytes({0x04, 0xFE, 0x06, 0x08, 0x0A, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00,
                                   0x00, 0x02, 0x2C}));
    // The third byte of kOptionsReply, cached in the record while opening.
    EXPECT_EQ(controller.record().options[0], 0x4D);
    EXPECT_FALSE(controller.debug()) << "opening clears the debug flag";
}

// ---- controller calls that fail ------------------------------------------

struct CallFailure {
    const char* name;
    std::function<void()> arrange;  // after the link is open
    // Takes the open link by reference, so one table can hold calls with different arguments and
    // result types; the results are dropped.
    std::function<void(halvo::Controller&)> call;
    const char* message;
    bool sends;  // whether anything goes on the line before the failure
};

void PrintTo(const CallFailure& failure, std::ostream* os) { *os << failure.name; }

class ControllerCallFailure : public testing::TestWithParam<CallFailure> {
protected:
    void SetUp() override { fake::reset(); }
};

// Order matters: the link is opened first, then the failure is scripted, so that the opening does
// not use it up. A failed call must also leave the cached options alone, even when the call that
// failed was get_options() itself.
TEST_P(ControllerCallFailure, ThrowsTheLibrarysMessage) {
    halvo::Controller controller = open_controller();
    // Opening has already sent two packets, so the test looks for growth rather than for a total.
    const int sends_before = fake::count("com3_Send");
    GetParam().arrange();
    const halvo::Error error = error_of([&] { GetParam().call(controller); });
    EXPECT_EQ(error.code(), -1);
    EXPECT_EQ(error.message(), GetParam().message);
    EXPECT_EQ(fake::count("com3_Send") > sends_before, GetParam().sends);
    EXPECT_EQ(controller.record().options[0], 0x4D) << "the cached options are kept";
    EXPECT_EQ(controller.record().options[1], 0x80);
}

// For calls that fail on their arguments alone, with nothing to script.
const auto kNothing = [] {};

// The cases marked false stop before com3_Send: a number out of range, a count of HALVO_SWAP_SIZE
// + 1, or a receive buffer that cannot be cleared. Those marked true send their request and then
// fail on the reply.
INSTANTIATE_TEST_SUITE_P(
    Calls, ControllerCallFailure,
    testing::Values(
        CallFailure{"AnalogPort", kNothing, [](halvo::Controller& c) { c.read_analog(11); },
                    "Invalid analog port number", false},
        CallFailure{"CounterNumber", kNothing, [](halvo::Controller& c) { c.get_counter(11); },
                    "Invalid counter number", false},
        CallFailure{"SetCounterNumber", kNothing,
                    [](halvo::Controller& c) { c.set_counter(11, 1); }, "Invalid counter number",
                    false},
        CallFailure{"ServoIndex", kNothing, [](halvo::Controller& c) { c.get_servo_pos(35); },
                    "Invalid servo index", false},
        CallFailure{"NoPioReply", [] { fake::queue_no_reply(); },
                    [](halvo::Controller& c) { c.read_pio(); }, "Response was not digital values",
                    true},
        CallFailure{"NoOptionsReply", [] { fake::queue_no_reply(); },
                    [](halvo::Controller& c) { c.get_options(); },
                    "Response was not an option packet", true},
        CallFailure{"StopMotion",
                    [] {
                        // Also a packet with a correct checksum, 0x04 + 0x01 + 0x06 = 0x0B: it is
                        // the content that is refused.
                        fake::queue_reply({0x04, 0x01, 0x06, 0x0B});
                    },
                    [](halvo::Controller& c) { c.stop_motion(); }, "Response was not valid.", true},
        CallFailure{"Purge", [] { fake::fail("com3_ClearRFIFO"); },
                    [](halvo::Controller& c) { c.get_pio_direction(); },
                    "ERROR: halvo_purge: Fail to clear FIFO.\n", false},
        CallFailure{"WriteTooLong", kNothing,
                    [](halvo::Controller& c) { c.write(Bytes(HALVO_SWAP_SIZE + 1, 0x55)); },
                    "ERROR: halvo_write: Count exceeds swap buffer.\n", false},
        CallFailure{"TrxTooLong", kNothing,
                    [](halvo::Controller& c) { c.trx(Bytes(HALVO_SWAP_SIZE + 1, 0x55), 4); },
                    "ERROR: halvo_trx: Count exceeds swap buffer.\n", false},
        CallFailure{"ReadTooLong", kNothing,
                    [](halvo::Controller& c) { c.read(HALVO_SWAP_SIZE + 1); },
                    "ERROR: halvo_read: Count exceeds swap buffer.\n", false}),
    [](const testing::TestParamInfo<CallFailure>& info) { return info.param.name; });

// ---- values and arguments --------------------------------------------------

TEST_F(CppApi, ReadAnalogReturnsTheSumOfItsTwoSignedWordsForThePortAsked) {
    // One read_analog() call makes two exchanges, and their words are added: 0x0064 is 100 and
    // 0xFFFD is -3 as a signed 16-bit value, low byte first, which gives 97. Reading the second
    // word as unsigned would give 65633.
    halvo::Controller controller = open_controller();
    fake::queue_reply({0x05, 0x00, 0x64, 0x00, 0x69});  // 100
    fake::queue_reply({0x05, 0x00, 0xFD, 0xFF, 0x01});  // -3
    EXPECT_EQ(controller.read_analog(3), 97);
    const auto& sends = fake::sends();
    // Guards the index below: size() is unsigned, so size() - 2 would wrap around on a shorter
    // list.
    ASSERT_GE(sends.size(), 2u);
    // Counted from the end because the list starts with the opening's packets. Ports lie two bytes
    // apart, so port 3 gives 0x22 + 6 = 0x28 here and 0x0C + 6 = 0x12 for the second word.
    EXPECT_EQ(sends[sends.size() - 2][6], 0x22 + 2 * 3) << "first word of port 3";
    EXPECT_EQ(sends.back()[6], 0x0C + 2 * 3) << "second word of port 3";
}

TEST_F(CppApi, ValuesComeBackAsResults) {
    halvo::Controller controller = open_controller();
    fake::queue_reply({0x05, 0x00, 0xFF, 0x00, 0x04});
    // The reply carries 0xFF 0x00 but the result is 0x2F, so the call does not hand back the raw
    // word.
    EXPECT_EQ(controller.read_pio(), 0x2Fu);
    fake::queue_reply({0x04, 0x00, 0x2A, 0x2E});
    EXPECT_EQ(controller.get_counter(3), 42);
    EXPECT_EQ(fake::sends().back()[6], 0x57 + 3) << "counter 3";
    fake::queue_reply({0x05, 0x00, 0x4C, 0x1D, 0x6E});
    // Data words arrive low byte first: 0x4C 0x1D is 0x1D4C, or 7500.
    EXPECT_EQ(controller.get_servo_data(2, 4), 7500);
    fake::queue_reply({0x05, 0x00, 0x12, 0x34, 0x4B});
    // Unlike a data word, the two option bytes come back in the order they arrived. They also
    // replace the 0x4D 0x80 cached by the opening.
    EXPECT_EQ(controller.get_options(), (std::array<unsigned char, 2>{0x12, 0x34}));
    EXPECT_EQ(controller.record().options[1], 0x34) << "and cached in the record";
}

TEST_F(CppApi, SetCounterSendsCounterThenValue) {
    halvo::Controller controller = open_controller();
    fake::queue_reply({0x04, 0x00, 0x06, 0x0A});
    controller.set_counter(2, 0x7E);
    // The counter number is added to a base, 0x57 + 2 = 0x59, and the value 0x7E travels as it is.
    // Using two unlike arguments makes a swapped pair visible. The last byte is the sum of the
    // others, 0xE5.
    EXPECT_EQ(fake::sends().back(), Bytes({0x08, 0x00, 0x02, 0x59, 0x04, 0x00, 0x7E, 0xE5}));
}

TEST_F(CppApi, SendIcsPosPassesTheFiveMaskBytes) {
    halvo::Controller controller = open_controller();
    fake::queue_reply({0x04, 0x10, 0x06, 0x1A});
    controller.send_ics_pos({0x05, 0, 0, 0, 0x80}, 0x1234);
    // The mask goes out last byte first, so 05 00 00 00 80 becomes 80 00 00 00 05. It has three
    // bits set, two in 0x05 and one in 0x80, and the position 0x1234 follows three times, low byte
    // first. That makes 15 bytes with the checksum, matching the length byte 0x0F.
    EXPECT_EQ(fake::sends().back(), Bytes({0x0F, 0x10, 0x80, 0x00, 0x00, 0x00, 0x05, 0x01, 0x34,
                                           0x12, 0x34, 0x12, 0x34, 0x12, 0x77}));
}

// ---- bytes in and out ------------------------------------------------------

TEST_F(CppApi, TransportTakesAndReturnsBytes) {
    halvo::Controller controller = open_controller();
    const Bytes ack = {0x04, 0xFE, 0x06, 0x08};
    // Forgets the two packets of the opening, so that sent() below holds just what write() put on
    // the line. The controller itself stays open.
    fake::reset();
    EXPECT_EQ(controller.write(ack), 4);
    EXPECT_EQ(fake::sent(), ack);

    // These bytes arrive without a request. read(2) takes two and leaves 0x33 for the next call,
    // which asks for four and must return the one it gets instead of throwing.
    fake::push_rx({0x11, 0x22, 0x33});
    EXPECT_EQ(controller.read(2), Bytes({0x11, 0x22}));
    EXPECT_EQ(controller.read_timeout(4, 10000), Bytes({0x33})) << "what came before the limit";

    fake::queue_reply(ack);
    EXPECT_EQ(controller.trx(ack, 4), ack);
    // trx() is a raw exchange: a reply of two bytes instead of four, or none at all, shows in the
    // size of the result. Calls that interpret a reply, such as read_pio(), throw on silence
    // instead.
    fake::queue_reply({0x04, 0xFE});
    EXPECT_EQ(controller.trx(ack, 4), Bytes({0x04, 0xFE})) << "a short reply as it came";
    fake::queue_no_reply();
    EXPECT_EQ(controller.trx(ack, 4), Bytes()) << "no reply is no failure of the exchange";
}

TEST_F(CppApi, PacketUtilitiesWorkOnTheSwapBuffer) {
    halvo::Controller controller = open_controller();
    // Five full pairs are returned. The lone 7 is left out of the result, though it is written to
    // swap as 0x07.
    EXPECT_EQ(controller.load_asciihex("05 00 4d 80 d2 7"), Bytes({0x05, 0x00, 0x4D, 0x80, 0xD2}));
    EXPECT_EQ(controller.record().swap[5], 0x07) << "the odd digit stays in swap";
    // Works on what load_asciihex() just left in swap. With n = 4 the sum 0x05 + 0x00 + 0x4D +
    // 0x80 is 0xD2, equal to swap[4]. With n = 3 it is 0x52, while swap[3] is 0x80. A count of
    // HALVO_SWAP_SIZE has no byte left to compare and is answered with false.
    EXPECT_TRUE(controller.verify_checksum(4));
    EXPECT_FALSE(controller.verify_checksum(3));
    EXPECT_FALSE(controller.verify_checksum(HALVO_SWAP_SIZE));

    try {
        // Overlong text is a std::invalid_argument, not a halvo::Error, so a handler for the
        // library's errors would not see it.
        controller.load_asciihex(std::string(2 * HALVO_SWAP_SIZE + 1, 'a'));
        ADD_FAILURE() << "more than 512 digits must be refused";
    } catch (const std::invalid_argument& refused) {
        EXPECT_STREQ(refused.what(), "halvo::Controller::load_asciihex: more than 512 hex digits");
    }
    EXPECT_EQ(controller.record().swap[0], 0x05) << "swap left as it was";
    EXPECT_EQ(fake::count("com3_Send"), 2) << "only the opening's exchanges";
}

TEST_F(CppApi, DebugTraceTurnsOnAndOff) {
    halvo::Controller controller = open_controller();
    // Has to follow the opening, which clears the flag. For the same reason the opening's own
    // exchanges are not traced.
    controller.set_debug(true);
    EXPECT_TRUE(controller.debug());
    EXPECT_EQ(controller.record().debug, 1);
    fake::queue_reply(kAck);
    testing::internal::CaptureStdout();
    controller.ack();
    // Moves the trace out of the C library's buffer before the captured output is read.
    std::fflush(stdout);
    // One line per direction, in hex without leading zeros and with a space after each byte, the
    // last one included.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "send 4 bytes: 4 fe 6 8 \nrecv 4 bytes: 4 fe 6 8 \n");

    controller.set_debug(false);
    fake::queue_reply(kAck);
    testing::internal::CaptureStdout();
    controller.ack();
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// ---- ICS ------------------------------------------------------------------

TEST_F(CppApi, ServoHandleAddressesItsId) {
    halvo::IcsLink link;
    halvo::Servo servo = link.servo(6);
    EXPECT_EQ(servo.id(), 6u);
    fake::queue_reply({0x06, 0x3A, 0x4C});
    // Positions travel as two 7-bit halves, high half first. The request for 8000 carries 0x3E
    // 0x40, since 62 * 128 + 64 = 8000; the reply 0x3A 0x4C is 58 * 128 + 76 = 7500. The two
    // differ so that echoing the argument would fail the test. The id sits in the low bits of the
    // first byte: 0x80 + 6 = 0x86.
    EXPECT_EQ(servo.pos(8000), 7500) << "the position the servo reports";
    EXPECT_EQ(fake::sends().back(), Bytes({0x86, 0x3E, 0x40}));
    fake::queue_reply({0x26, 0x02, 0x14});
    EXPECT_EQ(servo.set_speed(20), 20);
    EXPECT_EQ(fake::sends().back(), Bytes({0xC6, 0x02, 0x14}));
    fake::queue_reply({0xA6, 0x01, 0x3C});
    EXPECT_EQ(servo.get_stretch(), 60);
    EXPECT_EQ(fake::sends().back(), Bytes({0xA6, 0x01}));
    fake::queue_reply({0x26});
    // The id is in the low five bits of the reply: 0x26 & 0x1F = 6.
    EXPECT_EQ(link.get_id(), 6);
}

TEST_F(CppApi, IcsFailuresThrowTheLibrarysMessage) {
    struct Case {
        std::function<void()> arrange;
        std::function<void(halvo::IcsLink&)> call;
        const char* message;
    };
    // The numbers lie just outside their ranges: id 32 after 31, and position 16384, one more than
    // two 7-bit halves can hold (2^14 - 1 = 16383). The two overlong buffers must be refused
    // before anything is copied or sent.
    const Case cases[] = {
        {kNothing, [](halvo::IcsLink& l) { l.servo(32).pos(7500); }, "Invalid servo ID > 31."},
        {kNothing, [](halvo::IcsLink& l) { l.pos(6, 16384); }, "Invalid servo position > 16383."},
        {kNothing, [](halvo::IcsLink& l) { l.set_stretch(6, 0); }, "Invalid stretch, not [1-127]"},
        {kNothing, [](halvo::IcsLink& l) { l.set_current_limit(6, 64); },
         "Invalid current, not [1-63]"},
        {[] { fake::queue_no_reply(); }, [](halvo::IcsLink& l) { l.hold(6); },
         "No response from servo."},
        {[] {
             // Two of the three bytes of a position reply, which must be told apart from silence.
             fake::queue_reply({0x06, 0x3A});
         },
         [](halvo::IcsLink& l) { l.free(6); }, "Incomplete response from servo."},
        {kNothing, [](halvo::IcsLink& l) { l.write(Bytes(ICS_SWAP_SIZE + 1, 0)); },
         "ERROR: ics_write: Count exceeds swap buffer.\n"},
        {kNothing, [](halvo::IcsLink& l) { l.trx_timeout(Bytes(ICS_SWAP_SIZE + 1, 0), 3, 1000); },
         "ERROR: ics_trx_timeout: Count exceeds swap buffer.\n"},
    };
    // One link serves all the cases, so a failed call must leave it usable for the next.
    halvo::IcsLink link;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        c.arrange();
        const halvo::Error error = error_of([&] { c.call(link); });
        EXPECT_EQ(error.code(), -1);
        EXPECT_EQ(error.message(), c.message);
    }
    EXPECT_EQ(fake::count("com3_Send"), 2) << "only hold and free went on the line";
}

TEST_F(CppApi, IcsExchangeReturnsWhatCame) {
    halvo::IcsLink link;
    fake::queue_reply({0x26});
    EXPECT_EQ(link.trx({0xFF, 0x00, 0x00, 0x00}, 1), Bytes({0x26}));
    // The same silence that makes hold() throw is an empty result for a raw exchange.
    fake::queue_no_reply();
    EXPECT_EQ(link.trx_timeout({0x86, 0x3A, 0x4C}, 3, 20000), Bytes());
}

}  // namespace
}  // namespace cpp_api_test
