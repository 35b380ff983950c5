// ICS servos on the line: positions, parameters, IDs and travel.
#include <cmath>
#include <string>

#include "robot_fixture.h"

namespace {

using simtest::Bytes;

class IcsTest : public simtest::RobotTest {
protected:
    // Starts the robot anew with just these IDs on the line, so changes made to servos earlier in
    // the test are gone.
    void start_servos(std::vector<int> ids) {
        sim::Options o;
        o.servos = std::move(ids);
        start(o);
    }
    // Looks at a servo's state directly, with the fraction of a unit that a reply cannot carry. An
    // ID not on the line fails the test but still yields a default servo, so the caller's
    // expression has something to refer to.
    const sim::Servo& servo(int id) {
        const sim::Servo* s = robot->ics().servo(id, now_ns);
        EXPECT_NE(s, nullptr);
        static const sim::Servo none;
        return s ? *s : none;
    }
};

TEST_F(IcsTest, AnswersEachCommand) {
    // The first byte holds the command in its top three bits and the ID in the lower five: 0xA6 is
    // a read from servo 6, and its reply clears the top bit, 0x26. Positions are split into
    // seven-bit halves, 0x3A * 128 + 0x4C = 7500. The order matters, as the stretch read back
    // expects the 30 written before it.
    const simtest::PacketCase cases[] = {
        {"stretch read", {0xA6, 0x01}, {0x26, 0x01, 60}},
        {"speed read", {0xA6, 0x02}, {0x26, 0x02, 100}},
        {"current read, standing", {0xA6, 0x03}, {0x26, 0x03, 2}},
        {"stretch write", {0xC6, 0x01, 30}, {0x46, 0x01, 30}},
        {"speed write", {0xC6, 0x02, 127}, {0x46, 0x02, 127}},
        {"current limit write", {0xC6, 0x03, 63}, {0x46, 0x03, 63}},
        {"stretch read back", {0xA6, 0x01}, {0x26, 0x01, 30}},
        {"position 7500 while at 7500", {0x86, 0x3A, 0x4C}, {0x06, 0x3A, 0x4C}},
        {"ID read", {0xFF, 0x00, 0x00, 0x00}, {0xE6}},
    };
    expect_replies(cases);
}

TEST_F(IcsTest, StaysSilentWhereNoServoAnswers) {
    struct Case {
        const char* what;
        Bytes request;
    };
    // An empty reply is the only sign of refusal on this line. The values sit next to valid ones:
    // 63 is accepted as a current limit in the test above, and 01 01 01 is the data of a valid ID
    // write.
    const Case cases[] = {
        {"ID not on the line", {0x85, 0x3A, 0x4C}},
        {"unknown parameter", {0xA6, 0x05}},
        {"current limit over 63", {0xC6, 0x03, 64}},
        {"zero speed", {0xC6, 0x02, 0}},
        {"ID command with odd data", {0xE3, 0x01, 0x00, 0x01}},
    };
    for (const Case& c : cases) EXPECT_EQ(reply(c.request), Bytes{}) << c.what;
}

TEST_F(IcsTest, MovesTowardItsTargetAtItsSpeed) {
    EXPECT_EQ(reply({0x86, 0x3E, 0x40}), (Bytes{0x06, 0x3A, 0x4C})) << "target 8000; answers 7500";
    advance_ms(10);  // speed 100: 32 * 100 / 127 units a ms
    // Ten milliseconds at speed 100 make about 251.97 units, so the servo is near 7751.97, still
    // short of 8000.
    EXPECT_NEAR(servo(6).position, 7500 + 10 * 32 * 100 / 127.0, 1e-6);
    EXPECT_EQ(reply({0xA6, 0x03}), (Bytes{0x26, 0x03, 12})) << "moving draws current";
    // The slower speed applies to the rest of the travel only; the units already covered stay in
    // the sum below.
    reply({0xC6, 0x02, 1});
    advance_ms(10);
    EXPECT_NEAR(servo(6).position, 7500 + 10 * 32 * 100 / 127.0 + 10 * 32 / 127.0, 1e-6);
    // At speed 1 the remaining 245.5 units take about a second, so this is ample, and the position
    // must then be exactly the target.
    advance_ms(100000);
    EXPECT_EQ(servo(6).position, 8000);
    EXPECT_EQ(reply({0x86, 0x3E, 0x40}), (Bytes{0x06, 0x3E, 0x40}));
}

// 22 servos driven together: each travels at its own speed from the moment
// its command arrives, and answers with where it is, so a fast trajectory's
// reports lag what was sent.
TEST_F(IcsTest, ServosOfAHumanoidEachMoveAtTheirSpeed) {
    sim::Options o;
    std::string error;
    ASSERT_TRUE(sim::parse_option_list("servos=1-22", &o, &error)) << error;
    start(o);
    for (int id = 1; id <= 22; ++id) {
        // Even IDs get full speed before their target, so their whole travel runs at 32 units a
        // millisecond.
        if (id % 2 == 0) reply({static_cast<std::uint8_t>(0xC0 | id), 0x02, 127});
        reply({static_cast<std::uint8_t>(0x80 | id), 0x4E, 0x10});  // target 10000
        advance_ms(1);
    }
    for (int id = 1; id <= 22; ++id) {
        // Servo 1 was commanded at 0 ms and servo 22 at 21 ms, and the clock now stands at 22.
        // Even the longest way, 21 ms at full speed, is 672 units, so none has reached 10000 and
        // the formula needs no upper limit.
        const double ms = 22 - (id - 1);  // since its command
        const double speed = id % 2 == 0 ? 127 : 100;
        EXPECT_NEAR(servo(id).position, 7500 + ms * 32 * speed / 127.0, 1e-6) << id;
    }
    // Sent 11000 at once: the report is where servo 1 is, far from it.
    const Bytes r = reply({0x81, 0x55, 0x78});
    ASSERT_EQ(r.size(), 3u);
    // About 554.33 units in 22 ms, so the report is 8054, rounded to a whole unit.
    EXPECT_EQ((r[1] << 7) | r[2], std::lround(7500 + 22 * 32 * 100 / 127.0));
}

TEST_F(IcsTest, FreeGoesLimpAndHoldStaysWhereItIs) {
    reply({0x86, 0x3E, 0x40});
    advance_ms(5);
    const double at = servo(6).position;
    // Position 0 is the command to go limp, not a place to travel to.
    EXPECT_EQ(reply({0x86, 0x00, 0x00}).size(), 3u);
    EXPECT_TRUE(servo(6).free);
    // Long enough to have reached 8000 if the servo were still driven.
    advance_ms(100);
    EXPECT_EQ(servo(6).position, at) << "a free servo is not driven";
    // Both halves at 0x7F, 16383, mean hold and are not taken as a target either.
    reply({0x86, 0x7F, 0x7F});
    EXPECT_FALSE(servo(6).free);
    advance_ms(100);
    EXPECT_NEAR(servo(6).position, at, 0.5) << "hold keeps the position";
}

TEST_F(IcsTest, IdCommandsNeedALoneServo) {
    EXPECT_EQ(reply({0xE3, 0x01, 0x01, 0x01}), (Bytes{0xE3}));
    EXPECT_EQ(reply({0xFF, 0x00, 0x00, 0x00}), (Bytes{0xE3}));
    EXPECT_EQ(reply({0xA3, 0x01}), (Bytes{0x23, 0x01, 60})) << "answers to its new ID";
    // The first byte is the same as for an ID read, because 31 fills all five ID bits; only the
    // data, 01 against 00, tells the two apart.
    EXPECT_EQ(reply({0xFF, 0x01, 0x01, 0x01}), (Bytes{0xFF})) << "ID write 31";

    start_servos({1, 6});
    EXPECT_EQ(reply({0xFF, 0x00, 0x00, 0x00}), Bytes{}) << "two answers collide";
    EXPECT_EQ(reply({0xE3, 0x01, 0x01, 0x01}), Bytes{});
    // Servo 1 still answers under its own ID, so the ID write just before changed nothing, while
    // commands to a single ID work with two servos present.
    EXPECT_EQ(reply({0xA1, 0x02}), (Bytes{0x21, 0x02, 100}));
    start_servos({});
    EXPECT_EQ(reply({0xA6, 0x02}), Bytes{});
}

}  // namespace
