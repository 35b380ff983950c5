// The controller link's transport on the scripted board: purge order,
// echo read-back, the timed read's limits and wrap-around, the swap
// buffer's bounds and the debug trace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "controller_fixture.h"

using controller_test::ControllerLink;
using controller_test::kAck;
using controller_test::kOptionsRead;
using controller_test::kOptionsReply;
using fake::Bytes;
using testing::ElementsAre;

namespace {

// ---- transport ------------------------------------------------------------

TEST_F(ControllerLink, ExchangePurgesSendsReadsEchoThenPollsForTheReply) {
    std::memcpy(link.swap, kAck.data(), kAck.size());
    fake::queue_reply(kAck);
    EXPECT_EQ(halvo_trx(&link, 4, 4), 4);
    const auto names = fake::call_names();
    ASSERT_GE(names.size(), 7u);
    EXPECT_EQ(names[0], "com3_ClearRFIFO");
    EXPECT_EQ(names[1], "com3_ClearWFIFO");
    EXPECT_EQ(names[2], "com3_Send");
    // Four bytes sent give four echo reads, at indexes 3 to 6. The clock is first read after them,
    // so time spent sending does not count against the reply's limit.
    for (int i = 3; i < 7; ++i) EXPECT_EQ(names[i], "com3_Read") << i;  // echo, no FIFO query
    EXPECT_EQ(names[7], "timer_nowtime");
}

// Six bytes arrive and four are taken. Without the purge at the start of the next exchange, 0x77
// and 0x78 would be read as the beginning of its reply. The scripted reply survives that purge
// because it reaches the FIFO only on the send.
TEST_F(ControllerLink, SurplusReplyBytesWaitForTheNextPurge) {
    fake::queue_reply({0x04, 0xFE, 0x06, 0x08, 0x77, 0x78});
    std::memcpy(link.swap, kAck.data(), kAck.size());
    EXPECT_EQ(halvo_trx(&link, 4, 4), 4);
    EXPECT_EQ(fake::rx_pending(), 2u);
    fake::queue_reply(kAck);
    EXPECT_EQ(halvo_ack(&link), 0);
    EXPECT_EQ(fake::rx_pending(), 0u);
}

// The receive FIFO is cleared first, and a failure there leaves the send FIFO alone. Both failures
// give the same text, and halvo_ack and halvo_trx pass it up unchanged.
TEST_F(ControllerLink, PurgeFailuresSendNothing) {
    fake::fail("com3_ClearRFIFO");
    EXPECT_EQ(halvo_purge(&link), -1);
    EXPECT_EQ(error(), "ERROR: halvo_purge: Fail to clear FIFO.\n");
    EXPECT_EQ(fake::count("com3_ClearWFIFO"), 0);

    // The text is replaced between calls so that the next check cannot pass on the message left by
    // the previous one.
    std::strcpy(link.error, "");
    EXPECT_EQ(halvo_ack(&link), -1);
    EXPECT_EQ(error(), "ERROR: halvo_purge: Fail to clear FIFO.\n");
    EXPECT_EQ(fake::count("com3_Send"), 0);

    // A scripted failure lasts until it is switched off. This one has to go, or the purge would
    // never get as far as clearing the send FIFO.
    fake::fail("com3_ClearRFIFO", false);
    fake::fail("com3_ClearWFIFO");
    std::strcpy(link.error, "");
    EXPECT_EQ(halvo_trx(&link, 4, 4), -1);
    EXPECT_EQ(error(), "ERROR: halvo_purge: Fail to clear FIFO.\n");
    EXPECT_EQ(fake::count("com3_Send"), 0);
}

TEST_F(ControllerLink, PurgeSucceeds) { EXPECT_EQ(halvo_purge(&link), 0); }

// The echo is read straight away, without asking the FIFO whether a byte is there. The result is
// the number of bytes sent, here 10.
TEST_F(ControllerLink, WriteReadsBackOneEchoBytePerByteSent) {
    std::memcpy(link.swap, kOptionsRead.data(), 10);
    EXPECT_EQ(halvo_write(&link, 10), 10);
    EXPECT_EQ(fake::count("com3_Read"), 10);
    EXPECT_EQ(fake::count("com3_QueryRFIFO"), 0);
    EXPECT_EQ(fake::sent(), kOptionsRead);
}

// A count of zero is within bounds and is not cut short: com3_Send runs with length 0, and no echo
// is read.
TEST_F(ControllerLink, WriteOfNothingStillCallsSend) {
    EXPECT_EQ(halvo_write(&link, 0), 0);
    EXPECT_EQ(fake::count("com3_Send"), 1);
    EXPECT_EQ(fake::calls()[0].args[0], 0);
    EXPECT_EQ(fake::count("com3_Read"), 0);
}

TEST_F(ControllerLink, WriteFailures) {
    fake::fail("com3_Send");
    EXPECT_EQ(halvo_write(&link, 4), -1);
    EXPECT_EQ(error(), "ERROR: halvo_write: Write to COM3 failed.\n");
    EXPECT_EQ(fake::count("com3_Read"), 0);

    fake::fail("com3_Send", false);
    // The second of four echo reads fails, so the result is -1 although the board has already
    // accepted all four bytes for sending.
    fake::fail_read_at(2);
    EXPECT_EQ(halvo_write(&link, 4), -1);
    EXPECT_EQ(error(), "ERROR: halvo_write: Clear loopback failed.\n");
    EXPECT_EQ(fake::count("com3_Read"), 2);  // stops at the first failure
}

// This read goes through com3_Receive, while the timed read takes its bytes with com3_Read. The
// bytes are put straight into the FIFO, so no send is needed first.
TEST_F(ControllerLink, PlainRead) {
    fake::push_rx({1, 2, 3});
    EXPECT_EQ(halvo_read(&link, 3), 3);
    EXPECT_EQ(swap(3), (Bytes{1, 2, 3}));
    fake::fail("com3_Receive");
    EXPECT_EQ(halvo_read(&link, 1), -1);
    EXPECT_EQ(error(), "ERROR: halvo_read: Read from COM3 failed.\n");
}

// A negative count is treated like zero here, whereas halvo_read refuses it. The single clock
// reading is the start time; the long limit never comes into play.
TEST_F(ControllerLink, TimedReadWithNothingToReadReadsTheClockOnce) {
    for (int count : {0, -1, -300}) {
        fake::reset();
        EXPECT_EQ(halvo_read_timeout(&link, count, 1000000), 0);
        EXPECT_THAT(fake::call_names(), ElementsAre("timer_nowtime"));
    }
}

// The acknowledge check does not replace the message of a failed read with its own, so the caller
// can tell a board failure from a silent robot.
TEST_F(ControllerLink, TimedReadFailureIsPassedUpUnchanged) {
    std::memcpy(link.swap, kAck.data(), 4);
    fake::queue_reply({0x04});
    fake::fail_read_at(5);  // the first reply byte, after four echo bytes
    EXPECT_EQ(halvo_ack(&link), -1);
    EXPECT_EQ(error(), "ERROR: halvo_read_timeout: Read from COM3 failed.\n");
}

// The timed read ends when the clock shows strictly more than the limit
// elapsed: with a 1 ms tick that is limit + 1 passes after the first reading.
struct LimitCase {
    std::int32_t timeout_us;
    // Milliseconds the fake clock moves on at each reading.
    std::uint32_t tick;
    std::uint32_t clock_readings;
};

class TimedReadLimit : public ControllerLink, public testing::WithParamInterface<LimitCase> {};

TEST_P(TimedReadLimit, RoundsUpToWholeMillisecondsAndEndsStrictlyAfter) {
    fake::set_clock(100, GetParam().tick);
    EXPECT_EQ(halvo_read_timeout(&link, 1, GetParam().timeout_us), 0);
    EXPECT_EQ(static_cast<std::uint32_t>(fake::count("timer_nowtime")), GetParam().clock_readings);
}

// 1 us rounds up to 1 ms: after the first reading come elapsed times of 1, which is not over the
// limit, and 2, which is, so 3 readings. 1001 us becomes 2 ms and takes 4. -999 is 4294966297
// unsigned; rounding up by adding 999 in 32 bits wraps to 0, which fits the 2 readings of a zero
// limit. In the last row 4295 steps of 1000 are the first to pass 4294967.
INSTANTIATE_TEST_SUITE_P(Limits, TimedReadLimit,
                         testing::Values(LimitCase{0, 1, 2}, LimitCase{1, 1, 3},
                                         LimitCase{999, 1, 3}, LimitCase{1000, 1, 3},
                                         LimitCase{1001, 1, 4}, LimitCase{1000000, 1, 1002},
                                         LimitCase{-999, 1, 2},
                                         // -1000 is 4294966296 us unsigned: a limit of 4294967 ms.
                                         LimitCase{-1000, 1000, 4296}));

// The clock passes zero after 256 ticks, well inside the 1000 ms limit. The unsigned difference
// from the start stays right across it, so the count matches the wait without a wrap.
TEST_F(ControllerLink, ClockWrapAroundDoesNotEndTheWaitEarly) {
    fake::set_clock(0xFFFFFF00u);
    EXPECT_EQ(halvo_read_timeout(&link, 4, 1000000), 0);
    EXPECT_EQ(fake::count("timer_nowtime"), 1002);
}

TEST_F(ControllerLink, ReplyJustInsideTheLimitIsCollected) {
    std::memcpy(link.swap, kAck.data(), 4);
    // One byte is taken per pass, so a reply due at 998 ms is read at 998, 999, 1000 and 1001. The
    // last pass is already over the limit of 1000 but still reads before it gives up.
    fake::queue_reply(kAck, 998);  // last byte taken in the pass that ends the wait
    EXPECT_EQ(halvo_trx(&link, 4, 4), 4);
}

TEST_F(ControllerLink, CompleteReplyEndsTheReadWithoutWaiting) {
    std::memcpy(link.swap, kAck.data(), 4);
    fake::queue_reply(kAck);
    EXPECT_EQ(halvo_trx(&link, 4, 4), 4);
    EXPECT_EQ(fake::count("timer_nowtime"), 5);  // t0 and one per byte
}

TEST_F(ControllerLink, ReplyLengthZeroReturnsRightAfterTheSend) {
    EXPECT_EQ(halvo_trx(&link, 0, 0), 0);
    EXPECT_EQ(fake::count("timer_nowtime"), 1);
    EXPECT_EQ(fake::count("com3_QueryRFIFO"), 0);
}

// ---- bounds of the swap buffer ---------------------------------------------

TEST_F(ControllerLink, CountsBeyondTheSwapBufferAreRefusedBeforeAnyIo) {
    struct Case {
        const char* call;
        int (*run)(HalvoInstance*);
    };
    // The buffer holds 256 bytes, so 257 is the first count too many. halvo_trx checks its send
    // and reply lengths separately. A negative count for halvo_read_timeout has no row because
    // that call answers it with 0.
    const Case cases[] = {
        {"halvo_write", [](HalvoInstance* l) { return halvo_write(l, 257); }},
        {"halvo_write", [](HalvoInstance* l) { return halvo_write(l, -1); }},
        {"halvo_read", [](HalvoInstance* l) { return halvo_read(l, 257); }},
        {"halvo_read", [](HalvoInstance* l) { return halvo_read(l, -1); }},
        {"halvo_read_timeout", [](HalvoInstance* l) { return halvo_read_timeout(l, 257, 0); }},
        {"halvo_trx", [](HalvoInstance* l) { return halvo_trx(l, 257, 4); }},
        {"halvo_trx", [](HalvoInstance* l) { return halvo_trx(l, -4, 4); }},
        {"halvo_trx", [](HalvoInstance* l) { return halvo_trx(l, 4, 257); }},
    };
    for (const Case& c : cases) {
        fake::reset();
        EXPECT_EQ(c.run(&link), -1) << c.call;
        // The text names the function that was called, so halvo_trx has to check both lengths
        // itself before it purges or hands them to the write and the timed read.
        EXPECT_EQ(error(), std::string("ERROR: ") + c.call + ": Count exceeds swap buffer.\n");
        EXPECT_TRUE(fake::calls().empty()) << c.call;
    }
}

// The upper bound is inclusive: 256 bytes fill indexes 0 to 255. A negative reply length is passed
// on to the timed read, which collects nothing, so the exchange sends its bytes and returns 0.
TEST_F(ControllerLink, TheWholeSwapBufferAndANegativeReplyLengthAreAllowed) {
    EXPECT_EQ(halvo_write(&link, 256), 256);
    fake::push_rx(Bytes(256, 0x42));
    EXPECT_EQ(halvo_read(&link, 256), 256);
    fake::push_rx(Bytes(256, 0x43));
    EXPECT_EQ(halvo_read_timeout(&link, 256, 1000000), 256);
    EXPECT_EQ(link.swap[255], 0x43);
    EXPECT_EQ(halvo_trx(&link, 256, -1), 0);
}

// ---- debug trace ----------------------------------------------------------

std::string traced(HalvoInstance* link, int (*run)(HalvoInstance*)) {
    testing::internal::CaptureStdout();
    run(link);
    // The trace goes through stdio, so buffered text must be flushed before the capture ends or it
    // would be missing from the result.
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Bytes print in hex without leading zeros, each followed by a space. The reply ends in 0x1A to
// tell it from the request, and the echo gets no line of its own.
TEST_F(ControllerLink, TracePrintsSendAndReceiveLines) {
    link.debug = 1;
    fake::queue_reply({0x04, 0xFE, 0x06, 0x1A});
    EXPECT_EQ(traced(&link, halvo_ack), "send 4 bytes: 4 fe 6 8 \nrecv 4 bytes: 4 fe 6 1a \n");
}

TEST_F(ControllerLink, TraceIsSilentWithTheFlagClear) {
    link.debug = 0;
    fake::queue_reply(kAck);
    EXPECT_EQ(traced(&link, halvo_ack), "");
}

// The low byte of 0x100 is 0, so a test of eight bits would keep the trace off. The board's truth
// values are the ones cut to eight bits.
TEST_F(ControllerLink, TraceTestsTheWholeThirtyTwoBitFlag) {
    link.debug = 0x100;
    fake::queue_reply(kAck);
    EXPECT_NE(traced(&link, halvo_ack), "");
}

TEST_F(ControllerLink, TraceShowsEmptyAndFailedReceives) {
    link.debug = 1;
    fake::queue_no_reply();
    EXPECT_EQ(traced(&link, [](HalvoInstance* l) { return halvo_trx(l, 1, 0); }),
              "send 1 bytes: aa \nrecv 0 bytes: \n");
    fake::queue_reply({0x01});
    // Counted from here, read 1 is the echo and read 2 the first reply byte. The send therefore
    // succeeds and gets its line, and the failed receive shows its result of -1 with no bytes.
    fake::fail_read_at(2);
    EXPECT_EQ(traced(&link, [](HalvoInstance* l) { return halvo_trx(l, 1, 4); }),
              "send 1 bytes: aa \nrecv -1 bytes: \n");
}

// The send line appears only once the bytes have gone out, so a failed purge or send leaves no
// trace and only the error text tells of it.
TEST_F(ControllerLink, NoTraceWhenTheSendFails) {
    link.debug = 1;
    fake::fail("com3_Send");
    EXPECT_EQ(traced(&link, halvo_ack), "");
    fake::fail("com3_Send", false);
    fake::fail("com3_ClearRFIFO");
    EXPECT_EQ(traced(&link, halvo_ack), "");
}

}  // namespace
