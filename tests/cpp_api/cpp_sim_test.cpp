// halvo4.hpp end to end against the in-process simulated robot
// (OSTRELIO_COM3=sim): the values the robot holds, and one port shared by a
// controller link and an ICS link.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "halvo4.hpp"

namespace {

// Calls the library against a simulated robot inside the test process and checks that values
// written are the values read back. Each test names the robot through `robot()` before it makes
// its first link, since opening the port is what brings the robot up. The robot keeps its state
// while at least one link is open, so later calls in a test build on earlier ones, and closing the
// last link discards it.
class SimRobot : public testing::Test {
protected:
    // The options are appended as they are, so they bring their own colon: ":motion=20" gives
    // "sim:motion=20" and "" gives plain "sim". The final 1 lets setenv replace the value an
    // earlier test left.
    static void robot(const std::string& options) {
        ASSERT_EQ(setenv("OSTRELIO_COM3", ("sim" + options).c_str(), 1), 0);
    }
};

TEST_F(SimRobot, ControllerCalls) {
    robot(":motion=20");
    // From here the local object hides the fixture's `robot()`, so the options have to be set
    // above.
    halvo::Controller robot;
    EXPECT_EQ(robot.get_options(), (std::array<unsigned char, 2>{0x4D, 0x80}));
    robot.ack();
    EXPECT_EQ(robot.read_analog(10), 170) << "fixed ports carry 17 x the port number";
    robot.set_pio_direction(0x0E);
    EXPECT_EQ(robot.get_pio_direction(), 0x0Eu);
    robot.write_pio(0x06);
    // The mask keeps the three pins made outputs by 0x0E; the other pins are not compared.
    EXPECT_EQ(robot.read_pio() & 0x0E, 0x06u) << "outputs read back";
    robot.set_counter(3, 42);
    EXPECT_EQ(robot.get_counter(3), 42);
    EXPECT_EQ(robot.get_servo_id(34), 34);
    EXPECT_EQ(robot.get_servo_trim(0), 0);
    // Bit 2 of the first mask byte (0x04) selects servo 2, which is the one read back.
    robot.send_ics_pos({0x04, 0, 0, 0, 0}, 8000);
    EXPECT_EQ(robot.get_servo_setpos(2), 8000);
    robot.krc3_buttons(0x1234, 1, 2, 3, 4);
    robot.play_motion(1, 2000000);
    robot.stop_motion();
    // The last byte is the low byte of the sum of the others: 0x04 + 0xFE + 0x06 = 0x108, so 0x08.
    const halvo::Bytes ack = {0x04, 0xFE, 0x06, 0x08};
    EXPECT_EQ(robot.trx(ack, 4), ack);
    // Has to follow the exchange directly, as it checks the reply that one left behind.
    EXPECT_TRUE(robot.verify_checksum(3)) << "the reply is in swap";
}

TEST_F(SimRobot, ServoFollowsItsTarget) {
    robot("");
    halvo::IcsLink link;
    halvo::Servo servo = link.servo(6);
    EXPECT_EQ(servo.set_speed(127), 127);
    EXPECT_EQ(servo.get_speed(), 127);
    EXPECT_EQ(servo.pos(9000), 7500) << "reported as it takes the command";
    // At full speed the servo covers these 1500 units in under 50 ms of the
    // robot's clock, which runs with the host's.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // Sending the same target again moves nothing; it is how the present position is read.
    EXPECT_EQ(servo.pos(9000), 9000);
    EXPECT_EQ(link.get_id(), 6);
}

TEST_F(SimRobot, BothFamiliesShareOnePortUntilTheLastLinkCloses) {
    robot("");
    auto ics = std::make_unique<halvo::IcsLink>();
    {
        halvo::Controller controller;
        EXPECT_EQ(ics->set_stretch(6, 33), 33);
        controller.set_counter(5, 99);
    }
    // Had the controller's close closed COM3, this call would meet a closed
    // port or, reopened, a freshly powered robot.
    EXPECT_EQ(ics->get_stretch(6), 33);
    {
        halvo::Controller again;
        EXPECT_EQ(again.get_counter(5), 99) << "the same robot, still powered";
    }
    // Both controllers are gone by now, so this is the last share.
    ics.reset();
    halvo::Controller fresh;
    EXPECT_EQ(fresh.get_counter(5), 0) << "the last link closed the port: a new robot";
}

TEST_F(SimRobot, EveryOtherMethodReachesItsCall) {
    robot("");
    halvo::Controller robot = halvo::Controller::init_custom(1, 2, 3, 4);
    const halvo::Bytes ack = {0x04, 0xFE, 0x06, 0x08};
    robot.purge();
    EXPECT_EQ(robot.write(ack), 4);
    EXPECT_EQ(robot.read(4), ack);
    robot.write(ack);
    // Asks for eight bytes but gets the four that arrive before the timeout.
    EXPECT_EQ(robot.read_timeout(8, 100000), ack);
    EXPECT_EQ(robot.get_servo_pos(0), 7500);
    EXPECT_EQ(robot.get_servo_data(5, 1), 5);
    EXPECT_EQ(robot.load_asciihex("0a 00 20 00 00 00 00 00 02 2c").size(), 10u);
    EXPECT_EQ(robot.trx(robot.load_asciihex("0a0020000000000002 2c"), 5),
              (halvo::Bytes{0x05, 0x00, 0x4D, 0x80, 0xD2}));

    halvo::IcsLink line;
    const halvo::Bytes read_stretch = {0xA6, 0x01};
    // The reply repeats the command with its top bit cleared, 0xA6 to 0x26, then the stretch, 0x3C
    // = 60.
    const halvo::Bytes stretch_reply = {0x26, 0x01, 0x3C};
    line.purge();
    EXPECT_EQ(line.write(read_stretch), 2);
    EXPECT_EQ(line.read(3), stretch_reply);
    line.write(read_stretch);
    EXPECT_EQ(line.read_timeout(8, 100000), stretch_reply);
    halvo::Servo servo = line.servo(6);
    EXPECT_EQ(servo.set_current_limit(20), 20);
    EXPECT_EQ(servo.get_current(), 2) << "standing still";
    EXPECT_EQ(servo.set_stretch(40), 40);
    EXPECT_EQ(line.get_stretch(6), 40);
    EXPECT_EQ(servo.hold(), 7500);
    EXPECT_EQ(servo.free(), 7500);
    EXPECT_EQ(line.hold(6), 7500);
    EXPECT_EQ(line.free(6), 7500);
    EXPECT_EQ(line.set_speed(6, 90), 90);
    EXPECT_EQ(line.get_speed(6), 90);
    EXPECT_EQ(line.set_current_limit(6, 30), 30);
    EXPECT_EQ(line.get_current(6), 2);
    // Kept last, because the calls above address the servo as 6.
    EXPECT_EQ(line.set_id(9), 9);
    EXPECT_EQ(line.get_id(), 9);
}

}  // namespace
