// The ICS timed read and exchange on the scripted board: the millisecond
// limit and its strict end on the fake clock, wrap-around, the zero-filled
// reply area, the unsigned receive count and the debug trace.
#include <cstdint>
#include <string>
#include <vector>

#include "ics_test_support.h"

namespace {

using ics_test::kUntouched;
using ics_test::printed_by;
using ::testing::ElementsAre;

using IcsExchange = ics_test::Link;

const fake::Bytes kRequest = {0x86, 0x3A, 0x4C};

struct TimeoutCase {
    std::int32_t timeout_us;
    std::uint32_t limit_ms;
    std::uint32_t tick;  // how far the fake clock moves per reading
};

void PrintTo(const TimeoutCase& c, std::ostream* os) { *os << c.timeout_us << " us"; }

class IcsTimeout : public ics_test::Link, public ::testing::WithParamInterface<TimeoutCase> {};

// With no byte coming, the read ends at the first clock reading that is
// strictly more than the limit past the start.
TEST_P(IcsTimeout, EndsAtTheFirstReadingPastTheLimit) {
    const TimeoutCase& c = GetParam();
    const std::uint32_t start = 5000;
    fake::set_clock(start, c.tick);
    EXPECT_EQ(ics_read_timeout(&link, 1, c.timeout_us), 0);
    const std::uint32_t last_reading = fake::now() - c.tick - start;
    EXPECT_EQ(last_reading, (c.limit_ms / c.tick + 1) * c.tick);
    EXPECT_EQ(error(), kUntouched);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, IcsTimeout,
    ::testing::Values(TimeoutCase{0, 0, 1}, TimeoutCase{1, 1, 1}, TimeoutCase{999, 1, 1},
                      TimeoutCase{1000, 1, 1}, TimeoutCase{1001, 2, 1},
                      TimeoutCase{1000000, 1000, 1}, TimeoutCase{-1, 0, 1}, TimeoutCase{-999, 0, 1},
                      // Negative timeouts count as huge unsigned ones; a tick
                      // of exactly the limit shows that reaching it is not enough.
                      TimeoutCase{-1000, 4294967, 4294967},
                      TimeoutCase{INT32_MAX, 2147484, 2147484}));

TEST_F(IcsExchange, WaitAcrossTheClockWrapIsNotCutShort) {
    fake::set_clock(0xFFFFFF00u);
    EXPECT_EQ(ics_read_timeout(&link, 1, 1000000), 0);
    EXPECT_EQ(static_cast<std::uint32_t>(fake::now() - 0xFFFFFF00u), 1002u);

    fake::reset();
    fake::set_clock(0xFFFFFFFFu - 100);
    std::copy(kRequest.begin(), kRequest.end(), link.swap);
    fake::queue_reply({0x06, 0x3A, 0x4C}, 500);
    EXPECT_EQ(ics_trx(&link, 3, 3), 3);
    EXPECT_EQ(swap(3), (fake::Bytes{0x06, 0x3A, 0x4C}));
}

TEST_F(IcsExchange, ReceiveCountIsUnsignedSoOnlyZeroReturnsAtOnce) {
    EXPECT_EQ(ics_read_timeout(&link, 0, 1000000), 0);
    EXPECT_THAT(fake::call_names(), ElementsAre("timer_nowtime"));

    // A negative count would be a huge unsigned one: refused, not read as 0.
    fake::reset();
    EXPECT_EQ(ics_read_timeout(&link, -1, 1000000), -1);
    EXPECT_EQ(error(), "ERROR: ics_read_timeout: Count exceeds swap buffer.\n");
    EXPECT_TRUE(fake::calls().empty());
}

TEST_F(IcsExchange, TimedReadFailureIsReported) {
    fake::push_rx({0x01, 0x02});
    fake::fail_read_at(2);
    EXPECT_EQ(ics_read_timeout(&link, 2, 1000000), -1);
    EXPECT_EQ(error(), "ERROR: ics_read_timeout: Read from COM3 failed.\n");
}

TEST_F(IcsExchange, CompleteReplyReturnsAtOnceAndLeavesSurplusQueued) {
    std::copy(kRequest.begin(), kRequest.end(), link.swap);
    fake::queue_reply({0x06, 0x3A, 0x4C, 0x77, 0x78});
    EXPECT_EQ(ics_trx(&link, 3, 3), 3);
    EXPECT_THAT(fake::sends(), ElementsAre(kRequest));
    EXPECT_EQ(swap(3), (fake::Bytes{0x06, 0x3A, 0x4C}));
    EXPECT_EQ(fake::rx_pending(), 2u);
    EXPECT_LT(fake::now(), 10u);
}

TEST_F(IcsExchange, StaleBytesAreDiscardedBeforeSending) {
    fake::push_rx({0x99, 0x98});
    fake::queue_reply({0x01, 0x02, 0x03});
    EXPECT_EQ(ics_trx(&link, 3, 3), 3);
    EXPECT_EQ(swap(3), (fake::Bytes{0x01, 0x02, 0x03}));
}

// The exchange returns the count and decides nothing; what did not arrive
// reads as 0, and bytes past the reply area keep the request.
TEST_F(IcsExchange, ShortOrMissingReplyLeavesZerosInTheReplyArea) {
    struct Case {
        fake::Bytes reply;
        int received;
        fake::Bytes swap_after;
    };
    const Case cases[] = {
        {{0x06, 0x3A}, 2, {0x06, 0x3A, 0x00, 0xAA}},
        {{}, 0, {0x00, 0x00, 0x00, 0xAA}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.received);
        fake::reset();
        fill_swap(0xAA);
        fake::queue_reply(c.reply);
        EXPECT_EQ(ics_trx_timeout(&link, 4, 3, 1000000), c.received);
        EXPECT_EQ(swap(4), c.swap_after);
        EXPECT_EQ(error(), kUntouched);
    }
}

TEST_F(IcsExchange, ReplyLengthZeroReadsTheClockOnceAndTouchesNothing) {
    fill_swap(0xAA);
    fake::queue_reply({0x01});
    EXPECT_EQ(ics_trx_timeout(&link, 3, 0, 1000000), 0);
    EXPECT_EQ(fake::count("timer_nowtime"), 1);
    EXPECT_EQ(fake::count("com3_QueryRFIFO"), 0);
    EXPECT_EQ(swap(ICS_SWAP_SIZE), fake::Bytes(ICS_SWAP_SIZE, 0xAA));
}

TEST_F(IcsExchange, PurgeFailureSendsNothingAndNamesThePurge) {
    fake::fail("com3_ClearRFIFO");
    EXPECT_EQ(ics_trx(&link, 3, 3), -1);
    EXPECT_EQ(error(), "ERROR: ics_purge: Fail to clear FIFO.\n");
    EXPECT_THAT(fake::call_names(), ElementsAre("com3_ClearRFIFO"));
}

TEST_F(IcsExchange, TraceShowsSentAndReceivedBytes) {
    std::copy(kRequest.begin(), kRequest.end(), link.swap);
    link.debug = 1;
    fake::queue_reply({0x06, 0x3A, 0x4C});
    const std::string out = printed_by([&] { EXPECT_EQ(ics_trx(&link, 3, 3), 3); });
    EXPECT_EQ(out, "send 3 bytes: 86 3a 4c \nrecv 3 bytes: 6 3a 4c \n");
}

TEST_F(IcsExchange, TraceOfMissingAndFailedReplies) {
    link.debug = 0x80;  // any non-zero byte turns the trace on
    link.swap[0] = 0xFF;
    EXPECT_EQ(printed_by([&] { ics_trx(&link, 1, 1); }), "send 1 bytes: ff \nrecv 0 bytes: \n");

    fake::reset();
    link.swap[0] = 0xFF;
    fake::queue_reply({0x05});
    fake::fail_read_at(2);  // the echo is read, then the reply fails
    EXPECT_EQ(printed_by([&] { ics_trx(&link, 1, 1); }), "send 1 bytes: ff \nrecv -1 bytes: \n");

    fake::reset();
    link.swap[0] = 0x07;
    EXPECT_EQ(printed_by([&] { ics_trx(&link, 1, 0); }), "send 1 bytes: 7 \nrecv 0 bytes: \n");
}

TEST_F(IcsExchange, NoTraceWhenTheWriteFails) {
    link.debug = 1;
    fake::fail("com3_Send");
    EXPECT_EQ(printed_by([&] { EXPECT_EQ(ics_trx(&link, 3, 3), -1); }), "");
    EXPECT_EQ(error(), "ERROR: ics_write: Write to COM3 failed.\n");
    EXPECT_EQ(fake::count("timer_nowtime"), 0);
}

// The flag is one byte: whatever follows it in the record does not count.
TEST_F(IcsExchange, DebugFlagIsOneByteWide) {
    std::memset(&link, 0xFF, sizeof link);
    link.debug = 0;
    fake::queue_reply({0x06, 0x3A, 0x4C});
    EXPECT_EQ(printed_by([&] { EXPECT_EQ(ics_trx(&link, 3, 3), 3); }), "");
}

}  // namespace
