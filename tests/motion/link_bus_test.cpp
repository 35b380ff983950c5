// The bus over the library's link, on the scripted board: the exact bytes
// of each request, how each reply is taken, a request made under the
// caller's lock, and freeing that refuses a bad ID before sending.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "halvo4_motion.hpp"
#include "motion_test_support.h"

namespace {

using halvo::motion::BusReply;
using halvo::motion::LineFailure;
using halvo::motion::Parameter;
using halvo::motion::ServoBus;

// One row of the request table, checked by the single parameterised body below. The row's replies
// go onto the scripted board, ask makes one call on a bus built over the fake link, and then the
// first bytes sent, the status and the value are compared with the row. The board is global state
// shared by the tests, so each test that talks to it resets it before queueing anything.
struct Request {
    // Becomes part of the gtest test name, so it must be unique in the table and hold only
    // letters, digits or underscores.
    std::string name;
    int reply_timeout_us;
    std::function<BusReply(ServoBus&)> ask;
    fake::Bytes sent;                  // on the wire
    std::vector<fake::Bytes> replies;  // queued, one a send; none: no reply
    // A damaged or missing reply goes with a value of -1 in the rows below, so no stale or
    // half-read number reaches the caller.
    BusReply::Status status;
    int value;
};

// gtest finds this by argument-dependent lookup; without it a failing case would print the struct
// as raw bytes.
void PrintTo(const Request& r, std::ostream* out) { *out << r.name; }

class LinkBusRequest : public testing::TestWithParam<Request> {
protected:
    void SetUp() override {
        fake::reset();
        std::memset(&link_, 0, sizeof link_);
    }
    ICSData link_{};
};

TEST_P(LinkBusRequest, SendsItsBytesAndTakesTheReply) {
    const Request& c = GetParam();
    for (const fake::Bytes& reply : c.replies) fake::queue_reply(reply);
    // A row without replies scripts the silence explicitly, which is how WriteWithNoReply gets its
    // missing status.
    if (c.replies.empty()) fake::queue_no_reply();
    const std::unique_ptr<ServoBus> bus = halvo::motion::link_bus(&link_);
    bus->begin(c.reply_timeout_us);
    const BusReply r = c.ask(*bus);
    // Stops the test here when nothing was sent, because front() on an empty list is undefined.
    // Only the first send is compared; later ones are not looked at.
    ASSERT_FALSE(fake::sends().empty());
    EXPECT_EQ(fake::sends().front(), c.sent);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.value, c.value);
}

// The reply timeout, in microseconds, for rows that set one. Two rows pass 0 instead and expect
// the same kind of bytes and results, so both settings must agree on the wire.
constexpr int kFixed = 3000;

// The first byte is the command plus the servo ID: 0x80 for a position, 0xA0 for a read, 0xC0 for
// a write, so reading servo 4 starts with 0xA4. A good reply repeats that byte without its top
// bit, here 0x24. Positions travel as two 7-bit halves, high half first: 7500 = 58 * 128 + 76
// gives 0x3A, 0x4C. Hold is sent as 16383 and free as 0. A reply naming another parameter or
// another servo counts as damaged even though its length is right.
INSTANTIATE_TEST_SUITE_P(
    Table, LinkBusRequest,
    testing::Values(Request{"Position",
                            kFixed,
                            [](ServoBus& b) { return b.position(1, 7500); },
                            {0x81, 0x3A, 0x4C},
                            {{0x01, 0x3A, 0x4D}},
                            BusReply::ok,
                            7501},
                    Request{"Hold",
                            kFixed,
                            [](ServoBus& b) { return b.hold(2); },
                            {0x82, 0x7F, 0x7F},
                            {{0x02, 0x3A, 0x4C}},
                            BusReply::ok,
                            7500},
                    Request{"Free",
                            kFixed,
                            [](ServoBus& b) { return b.free(3); },
                            {0x83, 0x00, 0x00},
                            {{0x03, 0x3A, 0x4C}},
                            BusReply::ok,
                            7500},
                    Request{"ReadStretch",
                            kFixed,
                            [](ServoBus& b) { return b.read(4, Parameter::stretch); },
                            {0xA4, 0x01},
                            {{0x24, 0x01, 0x3C}},
                            BusReply::ok,
                            60},
                    Request{"ReadWithAnotherParameterInTheReply",
                            kFixed,
                            [](ServoBus& b) { return b.read(4, Parameter::speed); },
                            {0xA4, 0x02},
                            {{0x24, 0x01, 0x3C}},
                            BusReply::damaged,
                            -1},
                    Request{"WriteSpeed",
                            kFixed,
                            [](ServoBus& b) { return b.write(5, Parameter::speed, 50); },
                            {0xC5, 0x02, 0x32},
                            {{0x45, 0x02, 0x32}},
                            BusReply::ok,
                            50},
                    Request{"WriteCurrentLimit",
                            kFixed,
                            [](ServoBus& b) { return b.write(6, Parameter::current, 20); },
                            {0xC6, 0x03, 0x14},
                            {{0x46, 0x03, 0x14}},
                            BusReply::ok,
                            20},
                    Request{"WriteAnsweredByAnotherServo",
                            kFixed,
                            [](ServoBus& b) { return b.write(6, Parameter::stretch, 20); },
                            {0xC6, 0x01, 0x14},
                            {{0x47, 0x01, 0x14}},
                            BusReply::damaged,
                            -1},
                    Request{"WriteWithNoReply",
                            kFixed,
                            [](ServoBus& b) { return b.write(7, Parameter::stretch, 90); },
                            {0xC7, 0x01, 0x5A},
                            {},
                            BusReply::missing,
                            -1},
                    Request{"WriteByTheLibrarysCommand",
                            0,
                            [](ServoBus& b) { return b.write(5, Parameter::speed, 50); },
                            {0xC5, 0x02, 0x32},
                            {{0x45, 0x02, 0x32}},
                            BusReply::ok,
                            50},
                    Request{"ReadByTheLibrarysCommand",
                            0,
                            [](ServoBus& b) { return b.read(8, Parameter::current); },
                            {0xA8, 0x03},
                            {{0x28, 0x03, 0x0A}},
                            BusReply::ok,
                            10}),
    [](const testing::TestParamInfo<Request>& info) { return info.param.name; });

// A failed send is handed back inside the reply, with a kind to branch on and the library's text,
// rather than thrown.
TEST(LinkBus, ALineFailureComesWithItsKindAndMessage) {
    fake::reset();
    ICSData link{};
    fake::fail("com3_Send");
    const std::unique_ptr<ServoBus> bus = halvo::motion::link_bus(&link);
    bus->begin(kFixed);
    const BusReply r = bus->position(1, 7500);
    EXPECT_EQ(r.status, BusReply::line_failed);
    EXPECT_EQ(r.failure, LineFailure::line_gone);
    EXPECT_EQ(r.error, "ERROR: ics_write: Write to COM3 failed.");
}

// A request waits for the lock the caller gave and sends nothing before.
TEST(LinkBus, EachRequestHoldsTheCallersLock) {
    fake::reset();
    ICSData link{};
    fake::queue_reply({0x01, 0x3A, 0x4C});
    // Declared before the bus, which is given its address, so that it outlives it.
    std::mutex lock;
    const std::unique_ptr<ServoBus> bus = halvo::motion::link_bus(&link, &lock);
    bus->begin(kFixed);
    BusReply r;
    // Taken before the thread starts, so the request cannot get the lock first.
    std::unique_lock<std::mutex> held(lock);
    std::thread asking([&] { r = bus->position(1, 7500); });
    // Gives the thread time to reach the lock. On a slow host the check below may pass before the
    // thread has got that far, but it cannot fail for that reason.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(fake::sends().empty());
    // Must come before the join: the thread needs this lock to finish. r is read only after the
    // join, so the two threads never touch it at once.
    held.unlock();
    asking.join();
    EXPECT_EQ(fake::sends().size(), 1U);
    EXPECT_EQ(r.status, BusReply::ok);
}

TEST(LinkBus, RefusesANullRecord) {
    EXPECT_THROW(halvo::motion::link_bus(nullptr), std::invalid_argument);
}

// IDs have five bits, 0 to 31. Combined with 0x80, an ID of 32 would give 0xA0, the first byte of
// a read from servo 0. The valid servo 1 comes first in the list and has a reply waiting, so an
// empty send list shows that the whole list is checked before the first exchange.
TEST(FreeServos, ABadIdIsRefusedBeforeAnythingIsSent) {
    fake::reset();
    ICSData link{};
    motion_test::answer_frames(1, {1});
    EXPECT_THROW(halvo::motion::free_servos(&link, {1, 32}), std::invalid_argument);
    EXPECT_TRUE(fake::sends().empty());
}

}  // namespace
