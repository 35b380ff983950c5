// halvo4.hpp on the scripted board: link objects own their records, move but
// do not copy, and share COM3 so that the port is closed when the last open
// link object goes away and never while another one still uses it.
#include <gtest/gtest.h>

#include <type_traits>
#include <utility>

#include "cpp_api_support.h"

namespace cpp_api_test {
namespace {

// Makes controller and ICS links against a scripted fake board and judges when COM3 is released by
// counting `com3_Close` calls. The fixture resets the fake before each test, so counts start at
// zero and then add up over the whole test. A call that needs an answer has its reply queued
// beforehand. Calls on a closed or moved-from link must throw a logic error and not reach the
// board.
template <typename Link>
constexpr bool kMoveOnly =
    !std::is_copy_constructible_v<Link> && !std::is_copy_assignable_v<Link> &&
    std::is_nothrow_move_constructible_v<Link> && std::is_nothrow_move_assignable_v<Link>;
static_assert(kMoveOnly<halvo::Controller>);
static_assert(kMoveOnly<halvo::IcsLink>);

class Ownership : public testing::Test {
protected:
    void SetUp() override { fake::reset(); }
    static int closes() { return fake::count("com3_Close"); }
};

TEST_F(Ownership, DestructorClosesThePort) {
    {
        halvo::Controller controller = open_controller();
        EXPECT_TRUE(controller.is_open());
        EXPECT_EQ(closes(), 0);
    }
    EXPECT_EQ(closes(), 1);
    {
        halvo::IcsLink link;
        EXPECT_EQ(closes(), 1);
    }
    // The count runs on from the first block: one close for the controller, one more for the ICS
    // link, which had the port to itself.
    EXPECT_EQ(closes(), 2);
}

TEST_F(Ownership, ThePortStaysOpenWhileEitherFamilyUsesIt) {
    auto controller = std::make_unique<halvo::Controller>(open_controller());
    auto ics = std::make_unique<halvo::IcsLink>();
    controller.reset();
    EXPECT_EQ(closes(), 0) << "the ICS link still uses COM3";
    // The position comes back in two seven-bit halves, high one first: 0x3A * 128 + 0x4C = 58 *
    // 128 + 76 = 7500.
    fake::queue_reply({0x06, 0x3A, 0x4C});
    EXPECT_EQ(ics->hold(6), 7500);

    auto second = std::make_unique<halvo::Controller>(open_controller());
    ics.reset();
    EXPECT_EQ(closes(), 0) << "the second controller link still uses COM3";
    second.reset();
    EXPECT_EQ(closes(), 1) << "the last link closes it";
}

TEST_F(Ownership, CloseEndsTheLinkOnceAndLaterCallsSendNothing) {
    halvo::Controller controller = open_controller();
    controller.close();
    EXPECT_FALSE(controller.is_open());
    EXPECT_EQ(closes(), 1);
    controller.close();
    EXPECT_EQ(closes(), 1) << "closing twice closes once";

    // Taken after the close, so whatever opening the link sent is left out and a refused call must
    // leave the number as it is.
    const int sends = fake::count("com3_Send");
    EXPECT_EQ(logic_error_of([&] { controller.ack(); }), "halvo::Controller: the link is closed");
    EXPECT_EQ(logic_error_of([&] { controller.set_debug(true); }),
              "halvo::Controller: the link is closed");
    EXPECT_EQ(fake::count("com3_Send"), sends);
}

TEST_F(Ownership, MovingHandsOverTheLink) {
    halvo::Controller first = open_controller();
    halvo::Controller second = std::move(first);
    EXPECT_FALSE(
        first.is_open());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
    EXPECT_TRUE(second.is_open());
    EXPECT_EQ(logic_error_of([&] { first.read_pio(); }), "halvo::Controller: the link is closed");
    first.close();
    EXPECT_EQ(closes(), 0) << "a moved-from object holds no share of the port";
    fake::queue_reply(kAck);
    second.ack();
    second.close();
    EXPECT_EQ(closes(), 1);
}

TEST_F(Ownership, MoveAssignmentGivesUpTheOldLink) {
    halvo::IcsLink kept;
    halvo::Controller target = open_controller();
    halvo::Controller source = open_controller();
    // Three links share the port before this line. The assignment drops the target's old share and
    // moves the source's in, which leaves two.
    target = std::move(source);
    EXPECT_EQ(closes(), 0) << "two links still open";
    halvo::IcsLink other;
    // The same for the ICS type: `other` gives up the link it opened itself, and the target and
    // the moved link remain.
    other = std::move(kept);
    EXPECT_EQ(closes(), 0);
    target.close();
    EXPECT_EQ(closes(), 0);
    other.close();
    EXPECT_EQ(closes(), 1);
}

TEST_F(Ownership, AFailedOpenLeavesThePortToTheLinksUsingIt) {
    halvo::IcsLink ics;
    // The constructor waits for an acknowledge, so silence makes the open itself fail.
    fake::queue_no_reply();
    const halvo::Error error = error_of([] { halvo::Controller controller; });
    EXPECT_EQ(error.message(), "Invalid ACK byte from robot.");
    EXPECT_EQ(closes(), 0) << "the ICS link still uses COM3";
    fake::queue_reply({0x06, 0x3A, 0x4C});
    EXPECT_EQ(ics.hold(6), 7500);
    ics.close();
    EXPECT_EQ(closes(), 1) << "the failed open holds no share";
}

TEST_F(Ownership, AServoFailsOnceItsLinkIsClosed) {
    halvo::IcsLink link;
    halvo::Servo servo = link.servo(6);
    link.close();
    // The message names IcsLink because the servo works through the link it came from and has no
    // share to keep the port open.
    EXPECT_EQ(logic_error_of([&] { servo.hold(); }), "halvo::IcsLink: the link is closed");
    EXPECT_EQ(fake::count("com3_Send"), 0);
}

}  // namespace
}  // namespace cpp_api_test
