// The spy inside the real libOstrelIO: a pseudo-terminal stands in for
// COM3 and a thread on its master side plays the robot, so what the trace
// says can be compared with what really crossed the line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostrelio.h"
#include "pty_fixture.h"
#include "trace_file.h"

namespace {

using pty_test::PeerMode;

const unsigned char kAck[] = {0x04, 0xFE, 0x06, 0x08};

class SpyOnLine : public pty_test::PtyLineTest {
protected:
    // Opens the port as the library does, empties its FIFOs and sends the
    // acknowledge request.
    void open_and_send_ack() {
        ASSERT_TRUE(com3_Init(1) & 0xFF);
        ASSERT_TRUE(com3_SetBaud(1) & 0xFF);
        ASSERT_TRUE(com3_SetFormat(8, 1, 2) & 0xFF);
        ASSERT_TRUE(com3_ClearRFIFO() & 0xFF);
        ASSERT_TRUE(com3_ClearWFIFO() & 0xFF);
        ASSERT_TRUE(com3_Send(kAck, sizeof kAck) & 0xFF);
    }

    void expect_bytes(std::size_t times) {
        for (std::size_t i = 0; i < times * sizeof kAck; ++i) {
            ASSERT_EQ(com3_Read(), kAck[i % sizeof kAck]) << "byte " << i;
        }
    }

    // The events of the whole session, from "open" to "close".
    std::vector<std::string> session(const std::vector<std::string>& middle) const {
        std::vector<std::string> all = {"open  " + peer.slave_path(), "flush rx", "flush tx",
                                        "send  04 fe 06 08"};
        all.insert(all.end(), middle.begin(), middle.end());
        all.push_back("close");
        return all;
    }

    TraceFile trace;
};

TEST_F(SpyOnLine, AckExchangeShowsEchoThenReply) {
    peer.start();
    ASSERT_NO_FATAL_FAILURE(open_and_send_ack());
    ASSERT_NO_FATAL_FAILURE(expect_bytes(2));  // echo, then the controller's identical reply
    com3_Close();
    EXPECT_EQ(trace.events(), session({"echo  04 fe 06 08", "recv  04 fe 06 08"}));
}

// A read that finds nothing says why: the robot did not answer, or the
// line is gone.
struct ReadFailure {
    PeerMode mode;
    const char* event;
};

void PrintTo(const ReadFailure& f, std::ostream* os) { *os << f.event; }

class SpyOnFailedRead : public SpyOnLine, public ::testing::WithParamInterface<ReadFailure> {};

TEST_P(SpyOnFailedRead, NamesTheCause) {
    peer.set_mode(GetParam().mode);
    peer.start();
    ASSERT_NO_FATAL_FAILURE(open_and_send_ack());
    ASSERT_NO_FATAL_FAILURE(expect_bytes(1));
    EXPECT_EQ(com3_Read(), 0xFFFFu);  // no reply: waits out the board's short read bound
    com3_Close();
    EXPECT_EQ(trace.events(), session({"echo  04 fe 06 08", GetParam().event}));
}

INSTANTIATE_TEST_SUITE_P(Causes, SpyOnFailedRead,
                         ::testing::Values(ReadFailure{PeerMode::EchoOnly, "timeout"},
                                           ReadFailure{PeerMode::HangUpAfterEcho, "lost"}),
                         [](const auto& info) { return std::string(info.param.event); });

}  // namespace
