// The scan over the scripted board: the exact requests, servos that are
// missing or answer short, a line that fails, bad ranges.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <utility>

#include "halvo4_motion.hpp"
#include "motion_test_support.h"

namespace {

using halvo::motion::ScanOptions;
using halvo::motion::ServoInfo;

// Runs the scan against a scripted board: a test queues replies in the order in which the scan
// will ask, then compares the servos found and the bytes sent. A request carries 0xA0 plus the
// servo ID, then a parameter number; the reply built here repeats that number after 0x20 plus the
// ID, so servo 5 answers 0xA5 0x01 with 0x25 0x01 and the value. The fixture resets the board
// before each test, as its script and records are shared.
fake::Bytes parameter_reply(int id, int parameter, int value) {
    return {static_cast<unsigned char>(0x20 | id), static_cast<unsigned char>(parameter),
            static_cast<unsigned char>(value)};
}

class ScanTest : public testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        std::memset(&link, 0, sizeof link);
    }
    ICSData link{};
};

TEST_F(ScanTest, ListsTheServosThatAnswerWithTheirReadings) {
    fake::queue_no_reply();  // 4
    fake::queue_reply(parameter_reply(5, 1, 60));
    fake::queue_reply(parameter_reply(5, 2, 100));
    fake::queue_reply(parameter_reply(5, 3, 2));
    fake::queue_reply(motion_test::position_reply(5, 7500));
    fake::queue_no_reply();           // 6
    fake::queue_reply({0x27, 0x01});  // 7 answers short: asked again
    fake::queue_reply(parameter_reply(7, 1, 30));
    fake::queue_reply(parameter_reply(7, 2, 127));
    fake::queue_reply(parameter_reply(7, 3, 12));
    // A short reply is asked for once more; after the second short one the position is -1, but the
    // servo stays in the list with the parameters already read.
    fake::queue_reply({0x07, 0x3A});  // short twice: -1
    fake::queue_reply({0x07});
    ScanOptions options;
    options.first_id = 4;
    options.last_id = 7;
    const std::vector<ServoInfo> found = halvo::motion::scan(&link, options);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].id, 5);
    EXPECT_EQ(found[0].position, 7500);
    EXPECT_EQ(found[0].stretch, 60);
    EXPECT_EQ(found[0].speed, 100);
    EXPECT_EQ(found[0].current, 2);
    EXPECT_EQ(found[1].id, 7);
    EXPECT_EQ(found[1].stretch, 30);
    EXPECT_EQ(found[1].speed, 127);
    EXPECT_EQ(found[1].current, 12);
    EXPECT_EQ(found[1].position, -1);
    // Silence ends an ID after one request, so 4 and 6 take one each. Servo 5 takes four, and 7
    // takes six, since parameter 1 and the position are each asked for twice.
    const std::vector<fake::Bytes> expected = {
        {0xA4, 0x01},       {0xA5, 0x01}, {0xA5, 0x02},       {0xA5, 0x03},
        {0x85, 0x7F, 0x7F}, {0xA6, 0x01}, {0xA7, 0x01},       {0xA7, 0x01},
        {0xA7, 0x02},       {0xA7, 0x03}, {0x87, 0x7F, 0x7F}, {0x87, 0x7F, 0x7F}};
    EXPECT_EQ(fake::sends(), expected) << "no position but the hold: nothing is moved";
}

TEST_F(ScanTest, WithoutPositionsOnlyParametersAreRead) {
    fake::queue_reply(parameter_reply(9, 1, 60));
    fake::queue_reply(parameter_reply(9, 2, 100));
    fake::queue_reply(parameter_reply(9, 3, 2));
    ScanOptions options;
    options.first_id = 9;
    options.last_id = 9;
    options.read_position = false;
    const std::vector<ServoInfo> found = halvo::motion::scan(&link, options);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].position, -1);
    EXPECT_EQ(found[0].current, 2);
    EXPECT_EQ(fake::sends(), (std::vector<fake::Bytes>{{0xA9, 0x01}, {0xA9, 0x02}, {0xA9, 0x03}}));
}

TEST_F(ScanTest, AnEmptyLineCostsAFewMillisecondsAnID) {
    // 1 ms a clock read on the scripted board: the wait and 1 ms more, and
    // the reads that time the exchange.
    const struct {
        int timeout_us;
        int reads_an_id;
    } cases[] = {{3000, 5}, {halvo::motion::kReplyTimeoutFromLine, 13}};
    for (const auto& c : cases) {
        // Sends and clock reads add up on the board, so each row has to start from zero.
        fake::reset();
        ScanOptions options;
        options.reply_timeout_us = c.timeout_us;
        const std::vector<ServoInfo> found = halvo::motion::scan(&link, options);
        EXPECT_TRUE(found.empty());
        // The default range is the whole line, 0 to 31, with one request for each silent ID; the
        // last begins with 0xA0 plus 31, or 0xBF.
        EXPECT_EQ(fake::sends().size(), 32u) << c.timeout_us;
        EXPECT_EQ(fake::sends().back(), (fake::Bytes{0xBF, 0x01}));
        // An upper bound, not an exact count: 5 reads an ID allow 160 in all, 13 allow 416.
        EXPECT_LE(fake::count("timer_nowtime"), 32 * c.reads_an_id) << c.timeout_us;
    }
}

TEST_F(ScanTest, ALineFailureIsThrownWithTheLinksMessage) {
    fake::fail("com3_ClearRFIFO");
    try {
        halvo::motion::scan(&link);
        FAIL() << "no error";
    } catch (const halvo::motion::LineError& e) {
        EXPECT_STREQ(e.what(), "ERROR: ics_purge: Fail to clear FIFO.");
    }
}

TEST_F(ScanTest, RefusesIdsOutsideTheLine) {
    // Each pair breaks one rule: below 0, above 31, first after last.
    for (const auto& [first, last] : {std::pair{-1, 31}, std::pair{0, 32}, std::pair{9, 8}}) {
        ScanOptions o;
        o.first_id = first;
        o.last_id = last;
        EXPECT_THROW(halvo::motion::scan(&link, o), std::invalid_argument) << first << "-" << last;
    }
    EXPECT_THROW(halvo::motion::scan(nullptr), std::invalid_argument);
    // Covers the four refused calls together: the arguments are checked before anything goes out
    // on the line.
    EXPECT_TRUE(fake::sends().empty());
}

}  // namespace
