// The ICS link on the scripted board: record layout, opening and closing,
// the exported write, read and purge, and the swap buffer's count bound.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ics_test_support.h"

namespace {

using ics_test::kUntouched;
using ::testing::ElementsAre;

using IcsLink = ics_test::Link;

// at() throws when the call was never made, so the test fails instead of reading past the end.
std::vector<std::int64_t> args_of(std::size_t index) { return fake::calls().at(index).args; }

// The gaps between offsets also fix the array sizes: 132 - 4 = 128 bytes for swap and 260 - 132 =
// 128 for error.
TEST(IcsRecord, HasTheNaturalCLayout) {
    EXPECT_EQ(offsetof(ICSData, reserved), 0u);
    EXPECT_EQ(offsetof(ICSData, swap), 4u);
    EXPECT_EQ(offsetof(ICSData, error), 132u);
    EXPECT_EQ(offsetof(ICSData, debug), 260u);
    // sizeof does not evaluate its operand, so the null pointer is never followed.
    EXPECT_EQ(sizeof(((ICSData*)nullptr)->debug), 1u);
}

TEST_F(IcsLink, InitSetsUpComThreeAndSendsNothing) {
    // Starts non-zero so that the 0 expected below proves that ics_init cleared it.
    link.debug = 1;
    EXPECT_EQ(ics_init(&link), 0);
    EXPECT_THAT(fake::call_names(), ElementsAre("com3_Init", "com3_SetBaud", "com3_SetFormat"));
    EXPECT_THAT(args_of(0), ElementsAre(1));
    EXPECT_THAT(args_of(1), ElementsAre(1));
    // In the order data_bits, stop_code, parity_code.
    EXPECT_THAT(args_of(2), ElementsAre(8, 1, 2));
    EXPECT_EQ(link.debug, 0);
    EXPECT_EQ(error(), kUntouched);
}

// calls_made includes the failing call, because the fake records before it fails: a failing
// com3_SetBaud gives 2, itself and com3_Init before it.
struct InitFailure {
    const char* step;
    const char* message;
    std::size_t calls_made;
};

// GoogleTest finds this by name and prints the step instead of the raw bytes of the struct.
void PrintTo(const InitFailure& c, std::ostream* os) { *os << c.step; }

class IcsInitFailure : public ics_test::Link, public ::testing::WithParamInterface<InitFailure> {};

TEST_P(IcsInitFailure, StopsAtTheStepWithItsMessageAndClearsDebug) {
    const InitFailure& c = GetParam();
    link.debug = 0xFF;
    fake::fail(c.step);
    EXPECT_EQ(ics_init(&link), -1);
    EXPECT_EQ(error(), c.message);
    EXPECT_EQ(fake::calls().size(), c.calls_made);
    // Together with the count above, this shows that no later step ran.
    EXPECT_EQ(fake::calls().back().name, c.step);
    EXPECT_EQ(fake::count("com3_Close"), 0);  // a failed open does not close the port
    // Holds even when the very first step fails, so the clearing does not depend on the port
    // opening.
    EXPECT_EQ(link.debug, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, IcsInitFailure,
    ::testing::Values(
        InitFailure{"com3_Init", "ERROR: ics_init: Initial COM3 failed.\n", 1},
        InitFailure{"com3_SetBaud", "ERROR: ics_init: Set BaudRate 115200 failed.\n", 2},
        InitFailure{"com3_SetFormat", "ERROR: ics_init: Set line parameters failed.\n", 3}));

TEST_F(IcsLink, CloseClosesComThreeAndLeavesTheRecordAlone) {
    // A non-zero fill makes a stray write of 0 visible, such as a cleared debug flag or an emptied
    // error text.
    std::memset(&link, 0x5A, sizeof link);
    const ICSData before = link;
    EXPECT_EQ(ics_close(&link), 0);
    EXPECT_THAT(fake::call_names(), ElementsAre("com3_Close"));
    EXPECT_EQ(std::memcmp(&before, &link, sizeof link), 0);
}

TEST_F(IcsLink, EitherFamilyClosesThePortTheOtherOpened) {
    // This record never went through halvo_init, yet closing it closes the port: the port is
    // shared and not tied to a record.
    HalvoInstance controller{};
    ASSERT_EQ(ics_init(&link), 0);
    EXPECT_EQ(halvo_close(&controller), 0);
    EXPECT_EQ(fake::count("com3_Close"), 1);

    // Drops the close counted above, so the count of 1 below belongs to ics_close alone.
    fake::reset();
    // Replies are handed out one per com3_Send, so they must be queued in the order halvo_init
    // sends. Each ends in the low byte of the sum before it: 0x04 + 0xFE + 0x06 = 0x108 gives
    // 0x08, and 0x05 + 0x00 + 0x4D + 0x80 gives 0xD2.
    fake::queue_reply({0x04, 0xFE, 0x06, 0x08});
    fake::queue_reply({0x05, 0x00, 0x4D, 0x80, 0xD2});
    ASSERT_EQ(halvo_init(&controller), 0);
    EXPECT_EQ(ics_close(&link), 0);
    EXPECT_EQ(fake::count("com3_Close"), 1);
}

TEST_F(IcsLink, WriteSendsTheSwapBufferAndReadsBackEveryEchoByte) {
    const fake::Bytes request = {0x86, 0x3A, 0x4C};
    std::copy(request.begin(), request.end(), link.swap);
    EXPECT_EQ(ics_write(&link, 3), 3);
    // One read per echoed byte. An echo byte left in the FIFO would be taken for the start of the
    // servo's reply.
    EXPECT_THAT(fake::call_names(),
                ElementsAre("com3_Send", "com3_Read", "com3_Read", "com3_Read"));
    EXPECT_THAT(fake::sends(), ElementsAre(request));
    EXPECT_EQ(fake::rx_pending(), 0u);
}

TEST_F(IcsLink, WriteOfNothingStillCallsSendAndReadsNoEcho) {
    EXPECT_EQ(ics_write(&link, 0), 0);
    EXPECT_THAT(fake::call_names(), ElementsAre("com3_Send"));
    EXPECT_THAT(args_of(0), ElementsAre(0));
}

TEST_F(IcsLink, WriteFailures) {
    fake::fail("com3_Send");
    EXPECT_EQ(ics_write(&link, 2), -1);
    EXPECT_EQ(error(), "ERROR: ics_write: Write to COM3 failed.\n");
    EXPECT_EQ(fake::count("com3_Read"), 0);

    fake::reset();
    // Three echo bytes are waiting, so the failure comes from the switch and not from an empty
    // FIFO.
    fake::fail_read_at(2);
    EXPECT_EQ(ics_write(&link, 3), -1);
    EXPECT_EQ(error(), "ERROR: ics_write: Clear loopback failed.\n");
    EXPECT_EQ(fake::count("com3_Read"), 2);  // the first failed read ends it
}

TEST_F(IcsLink, ReadTakesExactlyTheCount) {
    fake::push_rx({0x11, 0x22, 0x33});
    EXPECT_EQ(ics_read(&link, 2), 2);
    EXPECT_EQ(swap(2), (fake::Bytes{0x11, 0x22}));
    EXPECT_EQ(fake::rx_pending(), 1u);

    // One byte is still queued and one is asked for, so only the switch can make this read fail.
    fake::fail("com3_Receive");
    EXPECT_EQ(ics_read(&link, 1), -1);
    EXPECT_EQ(error(), "ERROR: ics_read: Read from COM3 failed.\n");
}

TEST_F(IcsLink, PurgeClearsReceiveThenTransmitFifo) {
    fake::push_rx({0x01});
    EXPECT_EQ(ics_purge(&link), 0);
    EXPECT_THAT(fake::call_names(), ElementsAre("com3_ClearRFIFO", "com3_ClearWFIFO"));
    EXPECT_EQ(fake::rx_pending(), 0u);
    EXPECT_EQ(error(), kUntouched);
}

TEST_F(IcsLink, PurgeFailures) {
    for (const char* failing : {"com3_ClearRFIFO", "com3_ClearWFIFO"}) {
        SCOPED_TRACE(failing);
        // Also turns off the switch of the previous pass; left on, com3_ClearRFIFO would stop the
        // second pass before it reached com3_ClearWFIFO.
        fake::reset();
        fake::fail(failing);
        EXPECT_EQ(ics_purge(&link), -1);
        EXPECT_EQ(error(), "ERROR: ics_purge: Fail to clear FIFO.\n");
        EXPECT_EQ(fake::calls().back().name,
                  failing);  // no transmit clear after a failed receive clear
    }
}

// A count the swap buffer cannot hold is refused before the board is touched.
using IcsCountBound = ics_test::Refused;
using ics_test::Refusal;

TEST_P(IcsCountBound, RefusesBeforeAnyBoardCall) { expect_refused(); }

const char kWriteBound[] = "ERROR: ics_write: Count exceeds swap buffer.\n";
const char kReadBound[] = "ERROR: ics_read: Count exceeds swap buffer.\n";
const char kTimedReadBound[] = "ERROR: ics_read_timeout: Count exceeds swap buffer.\n";
// Expected for ics_trx as well, whose refusal carries the name of ics_trx_timeout.
const char kExchangeBound[] = "ERROR: ics_trx_timeout: Count exceeds swap buffer.\n";

// 129 is one more than the 128-byte swap buffer holds, and a negative count would be huge if read
// as unsigned. Each exchange case keeps its other count at a valid 3, so the refusal can come only
// from the count being tested.
INSTANTIATE_TEST_SUITE_P(
    Calls, IcsCountBound,
    ::testing::Values(
        Refusal{"write_129", [](ICSData* l) { return ics_write(l, 129); }, kWriteBound},
        Refusal{"write_negative", [](ICSData* l) { return ics_write(l, -1); }, kWriteBound},
        Refusal{"read_129", [](ICSData* l) { return ics_read(l, 129); }, kReadBound},
        Refusal{"read_negative", [](ICSData* l) { return ics_read(l, INT32_MIN); }, kReadBound},
        Refusal{"timed_read_129", [](ICSData* l) { return ics_read_timeout(l, 129, 0); },
                kTimedReadBound},
        Refusal{"timed_read_negative", [](ICSData* l) { return ics_read_timeout(l, -1, 0); },
                kTimedReadBound},
        Refusal{"exchange_send_129", [](ICSData* l) { return ics_trx_timeout(l, 129, 3, 0); },
                kExchangeBound},
        Refusal{"exchange_reply_129", [](ICSData* l) { return ics_trx_timeout(l, 3, 129, 0); },
                kExchangeBound},
        Refusal{"exchange_reply_all_bits",
                [](ICSData* l) { return ics_trx_timeout(l, 3, 0xFFFFFFFFu, 0); }, kExchangeBound},
        Refusal{"default_exchange_send_129", [](ICSData* l) { return ics_trx(l, 129, 3); },
                kExchangeBound},
        Refusal{"default_exchange_reply_129", [](ICSData* l) { return ics_trx(l, 3, 129); },
                kExchangeBound}),
    ics_test::refusal_name);

// The accepted side of the bound: exactly 128 bytes pass through each of the four calls.
TEST_F(IcsLink, FullSwapBufferCountsAreAllowed) {
    const fake::Bytes full = ics_test::pattern(ICS_SWAP_SIZE);
    std::copy(full.begin(), full.end(), link.swap);
    EXPECT_EQ(ics_write(&link, ICS_SWAP_SIZE), ICS_SWAP_SIZE);
    EXPECT_THAT(fake::sends(), ElementsAre(full));

    // Pushed without a send, so no echo precedes it and ics_read sees the pattern from its first
    // byte.
    fake::push_rx(full);
    // The buffer still holds the pattern from the write. Without this, the comparison would pass
    // even if ics_read stored nothing.
    fill_swap(0);
    EXPECT_EQ(ics_read(&link, ICS_SWAP_SIZE), ICS_SWAP_SIZE);
    EXPECT_EQ(swap(ICS_SWAP_SIZE), full);

    fake::push_rx(full);
    fill_swap(0);
    EXPECT_EQ(ics_read_timeout(&link, ICS_SWAP_SIZE, 1000000), ICS_SWAP_SIZE);
    EXPECT_EQ(swap(ICS_SWAP_SIZE), full);

    // Queued as a reply rather than pushed, since ics_trx purges the receive FIFO before it sends.
    // The 128 reply bytes then arrive behind 128 echo bytes, which the write half has to read back
    // first.
    fake::queue_reply(full);
    EXPECT_EQ(ics_trx(&link, ICS_SWAP_SIZE, ICS_SWAP_SIZE), ICS_SWAP_SIZE);
    EXPECT_EQ(swap(ICS_SWAP_SIZE), full);
    // Covers all four calls, since the error text is not restored between them.
    EXPECT_EQ(error(), kUntouched);
}

}  // namespace
