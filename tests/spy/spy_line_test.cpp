// The spy inside the real libOstrelIO, on two backends: a pseudo-terminal
// whose master side a thread plays the robot on (so the trace can be
// compared with what really crossed the line), and the in-process
// simulated robot.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "ostrelio.h"
#include "pty_fixture.h"
#include "trace_file.h"

namespace {

using pty_test::PeerMode;

const unsigned char kAck[] = {0x04, 0xFE, 0x06, 0x08};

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

// Reads the acknowledge packet `times` times over: echo, then reply.
void expect_acks(std::size_t times) {
    for (std::size_t i = 0; i < times * sizeof kAck; ++i) {
        ASSERT_EQ(com3_Read(), kAck[i % sizeof kAck]) << "byte " << i;
    }
}

// The events of a session on `device` that sent one acknowledge request.
std::vector<std::string> ack_session(const std::string& device,
                                     const std::vector<std::string>& after_send) {
    std::vector<std::string> all = {"open  " + device, "config  115200 8E1", "config  115200 8E1",
                                    "flush rx",        "flush tx",           "send  04 fe 06 08"};
    all.insert(all.end(), after_send.begin(), after_send.end());
    all.push_back("close");
    return all;
}

class SpyOnLine : public pty_test::PtyLineTest {
protected:
    TraceFile trace;
};

TEST_F(SpyOnLine, AckExchangeShowsEchoThenReply) {
    peer.start();
    ASSERT_NO_FATAL_FAILURE(open_and_send_ack());
    ASSERT_NO_FATAL_FAILURE(expect_acks(2));  // echo, then the controller's identical reply
    com3_Close();
    EXPECT_EQ(trace.events(),
              ack_session(peer.slave_path(), {"echo  04 fe 06 08", "recv  04 fe 06 08"}));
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
    ASSERT_NO_FATAL_FAILURE(expect_acks(1));
    EXPECT_EQ(com3_Read(), 0xFFFFu);  // no reply: waits out the board's short read bound
    com3_Close();
    EXPECT_EQ(trace.events(),
              ack_session(peer.slave_path(), {"echo  04 fe 06 08", GetParam().event}));
}

INSTANTIATE_TEST_SUITE_P(Causes, SpyOnFailedRead,
                         ::testing::Values(ReadFailure{PeerMode::EchoOnly, "timeout"},
                                           ReadFailure{PeerMode::HangUpAfterEcho, "lost"}),
                         [](const auto& info) { return std::string(info.param.event); });

class SpyOnSimulatedRobot : public ::testing::Test {
protected:
    void SetUp() override { setenv("OSTRELIO_COM3", "sim", 1); }
    void TearDown() override {
        com3_Close();
        unsetenv("OSTRELIO_COM3");
    }
    TraceFile trace;
};

TEST_F(SpyOnSimulatedRobot, AckExchangeShowsEchoThenReply) {
    ASSERT_NO_FATAL_FAILURE(open_and_send_ack());
    ASSERT_NO_FATAL_FAILURE(expect_acks(2));
    com3_Close();
    EXPECT_EQ(trace.events(), ack_session("sim", {"echo  04 fe 06 08", "recv  04 fe 06 08"}));
}

}  // namespace
