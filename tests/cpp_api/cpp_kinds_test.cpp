// halvo4.hpp on the scripted board: failures thrown by kind, the bytes the
// transport calls take in every contiguous form, the motion numbers whose
// call address fits, and a Servo that follows its link when it moves.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "cpp_api_support.h"

namespace cpp_api_test {
namespace {

// Each row scripts a failure on the fake board, makes one call through the C++ wrapper and names
// the exact exception class and text expected. The parameterized test opens both links first, then
// arranges the failure, so that it strikes the call and not the opening. The plain tests after it
// cover what a table row cannot: an opening that fails itself, the bytes that reach the wire, and
// a servo handle whose link moves or is destroyed. They read the fake board's shared record of
// sends, so each test starts from a reset.
struct KindCase {
    const char* name;
    std::function<void()> arrange;
    std::function<void(halvo::Controller&, halvo::IcsLink&)> call;
    const std::type_info& kind;
    const char* message;
};

class FailureKind : public testing::TestWithParam<KindCase> {
protected:
    void SetUp() override { fake::reset(); }
};

TEST_P(FailureKind, IsThrownAsItsClassWithTheLibrarysMessage) {
    // Opening takes two queued replies, so it has to come before arrange: a silence queued earlier
    // would be used up here.
    halvo::Controller controller = open_controller();
    halvo::IcsLink link;
    GetParam().arrange();
    // Stays as it is if the call returns normally, and the comparison below then fails with a
    // readable text.
    std::string kind = "nothing thrown";
    std::string message;
    try {
        GetParam().call(controller, link);
    } catch (const halvo::Error& thrown) {
        // Caught by reference to the base, typeid still gives the class actually thrown, so a
        // plain halvo::Error does not pass for one of its subclasses.
        kind = typeid(thrown).name();
        message = thrown.message();
    }
    EXPECT_EQ(kind, GetParam().kind.name());
    // Compared in full, including the newline that some of the library's messages end with and
    // others lack.
    EXPECT_EQ(message, GetParam().message);
}

// For rows whose arguments alone cause the failure; no reply is scripted for them.
const auto kNothing = [] {};

// Motion 3449 would be at 3449 * 0x1300 + 0x0BB8 = 0x10006B8, which needs 25 bits; hence the limit
// of 3448.
INSTANTIATE_TEST_SUITE_P(
    Calls, FailureKind,
    testing::Values(
        KindCase{"AnalogPort", kNothing,
                 [](halvo::Controller& c, halvo::IcsLink&) { c.read_analog(11); },
                 typeid(halvo::ArgumentError), "Invalid analog port number"},
        KindCase{"ServoSpeed", kNothing,
                 [](halvo::Controller&, halvo::IcsLink& l) { l.set_speed(6, 0); },
                 typeid(halvo::ArgumentError), "Invalid speed, not [1-127]"},
        KindCase{"SwapBuffer", kNothing,
                 [](halvo::Controller& c, halvo::IcsLink&) { c.read(HALVO_SWAP_SIZE + 1); },
                 typeid(halvo::ArgumentError), "ERROR: halvo_read: Count exceeds swap buffer.\n"},
        KindCase{
            "MotionBeyondTheLast", kNothing,
            [](halvo::Controller& c, halvo::IcsLink&) { c.play_motion(halvo::kLastMotion + 1, 0); },
            typeid(halvo::ArgumentError),
            "motion: 3449 is beyond the last motion, 3448 (its address would not fit in 24 bits)"},
        KindCase{"SilentServo", [] { fake::queue_no_reply(); },
                 [](halvo::Controller&, halvo::IcsLink& l) { l.hold(6); },
                 typeid(halvo::NoResponse), "No response from servo."},
        KindCase{"SilentController", [] { fake::queue_no_reply(); },
                 [](halvo::Controller& c, halvo::IcsLink&) { c.read_pio(); },
                 typeid(halvo::NoResponse), "Response was not digital values"},
        KindCase{"Purge", [] { fake::fail("com3_ClearRFIFO"); },
                 [](halvo::Controller& c, halvo::IcsLink&) { c.read_pio(); },
                 typeid(halvo::PortError), "ERROR: halvo_purge: Fail to clear FIFO.\n"},
        KindCase{"Send", [] { fake::fail("com3_Send"); },
                 [](halvo::Controller&, halvo::IcsLink& l) {
                     l.write({0xA6, 0x01});
                 },
                 typeid(halvo::PortError), "ERROR: ics_write: Write to COM3 failed.\n"},
        // The board layer stopped handing out bytes it had: the line
        // failed, as when it hung up before the reply.
        KindCase{"Receive", [] { fake::fail("com3_Receive"); },
                 [](halvo::Controller& c, halvo::IcsLink&) { c.read(1); }, typeid(halvo::PortError),
                 "ERROR: halvo_read: Read from COM3 failed.\n"}),
    [](const testing::TestParamInfo<KindCase>& info) { return info.param.name; });

class CppKinds : public testing::Test {
protected:
    void SetUp() override { fake::reset(); }
};

TEST_F(CppKinds, AFailedOpenIsAPortErrorNamingTheDevice) {
    ::setenv("OSTRELIO_COM3", "/dev/ttyUSB9", 1);  // NOLINT(concurrency-mt-unsafe): one thread
    // Makes the opening fail whatever the machine has attached, so the device named above need not
    // exist.
    fake::fail("com3_Init");
    try {
        halvo::IcsLink link;
        ADD_FAILURE() << "opened";
    } catch (const halvo::PortError& error) {
        EXPECT_EQ(error.device(), "/dev/ttyUSB9");
        EXPECT_EQ(error.message(), "ERROR: ics_init: Initial COM3 failed.\n");
        // A copied error must keep its device, since helpers such as error_of hand errors back by
        // value.
        const halvo::PortError copy = error;
        EXPECT_EQ(copy.device(), "/dev/ttyUSB9");
    }
    ::unsetenv("OSTRELIO_COM3");  // NOLINT(concurrency-mt-unsafe): one thread
}

TEST_F(CppKinds, WriteTakesAnyContiguousBytes) {
    halvo::IcsLink link;
    // The second byte differs from one container to the next, so the list of sends shows which
    // form a wrong frame came from. This array is sent twice, first as pointer and size, then as
    // an array whose size is deduced.
    const unsigned char raw[] = {0xA6, 0x01};
    const std::array<unsigned char, 2> array = {0xA6, 0x02};
    const std::vector<unsigned char> vector = {0xA6, 0x03};
    const std::string text("\xA6\x04", 2);
    EXPECT_EQ(link.write(raw, sizeof raw), 2);
    EXPECT_EQ(link.write(raw), 2);
    EXPECT_EQ(link.write(array), 2);
    EXPECT_EQ(link.write(vector), 2);
    EXPECT_EQ(link.write(text), 2);
    EXPECT_EQ(link.write({0xA6, 0x05}), 2);
    const std::vector<Bytes> expected = {{0xA6, 0x01}, {0xA6, 0x01}, {0xA6, 0x02},
                                         {0xA6, 0x03}, {0xA6, 0x04}, {0xA6, 0x05}};
    EXPECT_EQ(fake::sends(), expected);
}

TEST_F(CppKinds, TheLastMotionIsCalledAtTheTopOfTheAddressSpace) {
    // Opening sends two frames, acknowledge and options, and stopping the EEPROM is the third, so
    // the motion call checked below is at index 3.
    halvo::Controller controller = open_controller();
    fake::queue_reply({0x04, 0xFE, 0x06, 0x08});  // EEPROM stopped
    fake::queue_reply({0x04, 0xFE, 0x06, 0x08});  // motion called
    fake::queue_reply({0x04, 0xFE, 0x06, 0x08});  // EEPROM restarted
    try {
        // Only the call frame matters here, so an error raised after it was sent is ignored.
        controller.play_motion(halvo::kLastMotion, 0);  // its end is not awaited here
    } catch (const halvo::Error&) {
    }
    // 3448 * 0x1300 + 0x0BB8 = 0xFFF3B8, low byte first.
    EXPECT_EQ(fake::sends().at(3), Bytes({0x07, 0x0C, 0xB8, 0xF3, 0xFF, 0x00, 0xBD}));
}

TEST_F(CppKinds, AServoFollowsItsLinkWhenTheLinkMoves) {
    std::vector<halvo::IcsLink> links;
    links.emplace_back();
    halvo::Servo servo = links.front().servo(6);
    // Growth moves the links to new storage, so a servo that kept the first link's old address
    // would now point at freed memory.
    for (int i = 0; i < 8; ++i) links.emplace_back();  // the vector grows: the first link moves
    fake::queue_reply({0x06, 0x3A, 0x4C});
    // The reply carries the position in two 7-bit parts: 0x3A * 128 + 0x4C = 7424 + 76 = 7500.
    EXPECT_EQ(servo.hold(), 7500);
    links.clear();
    // The servo outlives its link here, and using it must throw std::logic_error; a halvo::Error
    // would fail the helper.
    EXPECT_EQ(logic_error_of([&] { servo.hold(); }), "halvo::IcsLink: the link is closed");
}

}  // namespace
}  // namespace cpp_api_test
