// The controller link through termios on a pseudo-terminal: the real
// libOstrelIO and libhalvo4_COM3, a peer thread playing the robot.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "halvo4.h"
#include "pty_fixture.h"

namespace pty_test {
namespace {

std::vector<unsigned char> concat(std::initializer_list<std::vector<unsigned char>> parts) {
    std::vector<unsigned char> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

class TtyExchangeTest : public PtyLineTest {
protected:
    HalvoInstance link{};
};

TEST_F(TtyExchangeTest, InitAndExchangesGoThroughTheLine) {
    peer.start();
    link.debug = 7;
    ASSERT_EQ(halvo_init(&link), 0) << link.error;
    EXPECT_EQ(link.debug, 0);
    EXPECT_EQ(link.options[0], 0x4D);
    EXPECT_EQ(link.options[1], 0x80);
    EXPECT_EQ(peer.received(), concat({kAckRequest, kOptionsRequest}));

    link.options[0] = link.options[1] = 0;
    EXPECT_EQ(halvo_ack(&link), 0) << link.error;
    EXPECT_EQ(halvo_get_options(&link), 0) << link.error;
    EXPECT_EQ(link.options[0], 0x4D);
    EXPECT_EQ(link.options[1], 0x80);
    EXPECT_EQ(peer.received(),
              concat({kAckRequest, kOptionsRequest, kAckRequest, kOptionsRequest}));
}

// An echo that comes byte by byte, 2 ms apart: the read path waits for the
// bytes it expects (the echo owed) and takes them in one piece, instead of
// waking for each; the reads after the first find them buffered.
TEST_F(TtyExchangeTest, BytesThatComeOneByOneAreTakenOncePerPart) {
    peer.start();
    ASSERT_EQ(halvo_init(&link), 0) << link.error;
    peer.set_mode(PeerMode::Trickle);
    ASSERT_TRUE(com3_ClearRFIFO());
    ASSERT_TRUE(com3_Send(kAckRequest.data(), static_cast<int32_t>(kAckRequest.size())));
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    EXPECT_EQ(com3_Read(), kAckRequest[0]);
    const auto first = Clock::now() - t0;
    for (std::size_t i = 1; i < kAckRequest.size(); ++i) EXPECT_EQ(com3_Read(), kAckRequest[i]);
    const auto rest = Clock::now() - t0 - first;
    EXPECT_GE(first, std::chrono::milliseconds(5)) << "woke at the first byte";
    EXPECT_LT(rest, std::chrono::milliseconds(1)) << "the other three were waited for one by one";
}

TEST_F(TtyExchangeTest, ReopenAfterCloseWorks) {
    peer.start();
    ASSERT_EQ(halvo_init(&link), 0) << link.error;
    EXPECT_EQ(halvo_close(&link), 0);
    // A fresh open takes the lock again, so the first one must be gone.
    ASSERT_EQ(halvo_init(&link), 0) << link.error;
    EXPECT_EQ(link.options[0], 0x4D);
}

// CPU time of the calling thread, in milliseconds.
double thread_cpu_ms() {
    rusage r{};
    getrusage(RUSAGE_THREAD, &r);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(r.ru_utime) + ms(r.ru_stime);
}

// No robot: only the echo comes back and the acknowledge runs out of time.
// The one test that waits out the real one-second reply timeout. The
// library's loop polls the receive FIFO without pause, so the board layer
// must sleep in com3_QueryRFIFO rather than let it spin for that second.
TEST_F(TtyExchangeTest, SilentRobotEndsAfterTheReplyTimeoutWithoutSpinning) {
    peer.set_mode(PeerMode::EchoOnly);
    peer.start();
    int result = 0;
    const double cpu_before = thread_cpu_ms();
    const long long ms = elapsed_ms([&] { result = halvo_init(&link); });
    const double cpu_ms = thread_cpu_ms() - cpu_before;
    EXPECT_EQ(result, -1);
    EXPECT_STREQ(link.error, "Invalid ACK byte from robot.");
    EXPECT_GE(ms, 1000);
    EXPECT_LT(ms, 1500);
    EXPECT_LT(cpu_ms, 0.5 * static_cast<double>(ms));
    EXPECT_EQ(peer.received(), kAckRequest);
}

// A line that carries nothing back: the library's message names neither
// the port nor the cause, so the board layer's note does, every time.
TEST_F(TtyExchangeTest, ASilentLineIsNotedWithItsPortEveryTime) {
    peer.start();
    ASSERT_EQ(halvo_init(&link), 0) << link.error;
    peer.set_mode(PeerMode::Silent);
    const std::string no_echo = "ostrelio: " + peer.slave_path() + ": no echo within 100 ms\n";
    for (int attempt = 0; attempt < 2; ++attempt) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(halvo_ack(&link), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), no_echo);
        EXPECT_STREQ(link.error, "ERROR: halvo_write: Clear loopback failed.\n");
    }
    ASSERT_TRUE(com3_ClearWFIFO());  // no echo owed from here on
    testing::internal::CaptureStderr();
    EXPECT_EQ(com3_Read(), 0xFFFFu);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ostrelio: " + peer.slave_path() + ": nothing received within 100 ms\n");
}

struct HangUpCase {
    const char* name;
    bool idle;      // the peer goes away between exchanges
    PeerMode mode;  // otherwise: what it does with the next request
    const char* message;
    const char* note;        // after "ostrelio: <port>: ", a regular expression
    const char* again_note;  // of the next call
};

void PrintTo(const HangUpCase& c, std::ostream* os) { *os << c.name; }

class TtyHangUpTest : public TtyExchangeTest, public ::testing::WithParamInterface<HangUpCase> {};

TEST_P(TtyHangUpTest, FailsPromptlyWithAClearMessage) {
    const HangUpCase& c = GetParam();
    peer.start();
    ASSERT_EQ(halvo_init(&link), 0) << link.error;
    if (c.idle) peer.hang_up();
    else peer.set_mode(c.mode);

    testing::internal::CaptureStderr();
    int result = 0;
    const long long ms = elapsed_ms([&] { result = halvo_ack(&link); });
    const std::string note = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, -1);
    EXPECT_STREQ(link.error, c.message);
    EXPECT_LT(ms, 300);
    EXPECT_THAT(note,
                ::testing::MatchesRegex("ostrelio: " + peer.slave_path() + ": " + c.note + "\n"));

    // The line stays gone: the next exchange fails at once, at its purge,
    // and the note says so again.
    testing::internal::CaptureStderr();
    const long long again_ms = elapsed_ms([&] { result = halvo_get_options(&link); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ostrelio: " + peer.slave_path() + ": " + c.again_note + "\n");
    EXPECT_EQ(result, -1);
    EXPECT_STREQ(link.error, "ERROR: halvo_purge: Fail to clear FIFO.\n");
    EXPECT_LT(again_ms, 300);
    EXPECT_EQ(link.options[0], 0x4D);
}

const HangUpCase kHangUps[] = {
    {"BetweenExchanges", true, PeerMode::Answer, "ERROR: halvo_purge: Fail to clear FIFO.\n",
     "cannot clear the receive queue: Input/output error",
     "cannot clear the receive queue: Input/output error"},
    {"BeforeTheEcho", false, PeerMode::HangUpBeforeEcho,
     "ERROR: halvo_write: Clear loopback failed.\n", "line gone: Input/output error", "line gone"},
    {"BeforeTheReply", false, PeerMode::HangUpAfterEcho,
     "ERROR: halvo_read_timeout: Read from COM3 failed.\n", "line gone: Input/output error",
     "line gone"},
};

// An application's "init until it works" loop: once the line has died, the
// next open drops the dead port and opens the device afresh (here a new
// pty, as a USB adapter plugged in again may come back as).
TEST_F(TtyExchangeTest, InitAfterTheLineDiedOpensTheDeviceAfresh) {
    for (const bool failed_call_first : {true, false}) {
        SCOPED_TRACE(failed_call_first ? "after a failed call" : "line died while idle");
        PtyPeer first;
        first.start();
        setenv("OSTRELIO_COM3", first.slave_path().c_str(), 1);
        ASSERT_EQ(halvo_init(&link), 0) << link.error;
        first.hang_up();
        testing::internal::CaptureStderr();
        if (failed_call_first) {
            EXPECT_EQ(halvo_ack(&link), -1);
        }
        PtyPeer second;
        second.start();
        setenv("OSTRELIO_COM3", second.slave_path().c_str(), 1);
        link.options[0] = 0;
        EXPECT_EQ(halvo_init(&link), 0) << link.error;
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(link.options[0], 0x4D);
        EXPECT_EQ(halvo_ack(&link), 0) << link.error;
        EXPECT_EQ(second.received(), concat({kAckRequest, kOptionsRequest, kAckRequest}));
        halvo_close(&link);
    }
}

// A port that is open and alive is kept as it is by a second open (the
// two families share it), bytes still waiting included.
TEST_F(TtyExchangeTest, InitOfAnOpenLiveLineKeepsIt) {
    peer.start();
    ASSERT_EQ(halvo_init(&link), 0) << link.error;
    const unsigned char ack[] = {0x04, 0xFE, 0x06, 0x08};
    ASSERT_TRUE(com3_Send(ack, 4));
    ASSERT_EQ(com3_Read(), 0x04u);  // the echo has begun to arrive
    ICSData ics{};
    ASSERT_EQ(ics_init(&ics), 0) << ics.error;
    for (unsigned char expected : {0xFE, 0x06, 0x08, 0x04, 0xFE, 0x06, 0x08}) {
        EXPECT_EQ(com3_Read(), expected);
    }
}

// A count or code out of range: the call fails, nothing goes out, nothing
// waiting is taken and the line keeps its settings.
struct RefusedCall {
    const char* name;
    int (*call)(unsigned char* buffer);
    const char* note;  // on stderr
};

void PrintTo(const RefusedCall& c, std::ostream* os) { *os << c.name; }

class TtyRefusedCallTest : public TtyExchangeTest,
                           public ::testing::WithParamInterface<RefusedCall> {};

termios settings_of(const std::string& path) {
    termios t{};
    const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    EXPECT_EQ(tcgetattr(fd, &t), 0);
    close(fd);
    return t;
}

TEST_P(TtyRefusedCallTest, FailsAndSendsNothing) {
    peer.set_mode(PeerMode::EchoOnly);
    peer.start();
    ASSERT_TRUE(com3_Init(1) && com3_SetBaud(1) && com3_SetFormat(8, 1, 2));
    const unsigned char probe[] = {0x5A};
    ASSERT_TRUE(com3_Send(probe, 1));
    for (int i = 0; i < 1000 && com3_QueryRFIFO() == 0; ++i) {
    }
    ASSERT_EQ(com3_QueryRFIFO(), 1);  // the probe's echo waits to be read
    const termios before = settings_of(peer.slave_path());

    unsigned char buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    testing::internal::CaptureStderr();
    EXPECT_EQ(GetParam().call(buffer), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), GetParam().note);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // for bytes sent anyway

    EXPECT_EQ(peer.received(), std::vector<unsigned char>{0x5A});
    EXPECT_THAT(buffer, ::testing::Each(0xEE));
    EXPECT_EQ(com3_Read(), 0x5Au);
    const termios after = settings_of(peer.slave_path());
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
}

constexpr const char* kFormatNote =
    "ostrelio: frame format: data bits 5-8, stop code 1-2, parity code 0-2\n";

const RefusedCall kRefusedCalls[] = {
    {"SendNegativeCount", [](unsigned char* b) { return com3_Send(b, -1); }, ""},
    {"SendMostNegativeCount", [](unsigned char* b) { return com3_Send(b, INT32_MIN); }, ""},
    {"ReceiveNegativeCount", [](unsigned char* b) { return com3_Receive(b, -1); }, ""},
    {"ParityCode3", [](unsigned char*) { return com3_SetFormat(8, 1, 3); }, kFormatNote},
    {"ParityCodeNegative", [](unsigned char*) { return com3_SetFormat(8, 1, -1); }, kFormatNote},
    {"ParityCodeLarge", [](unsigned char*) { return com3_SetFormat(8, 1, 'E'); }, kFormatNote},
    {"StopCode0", [](unsigned char*) { return com3_SetFormat(8, 0, 2); }, kFormatNote},
    {"StopCode3", [](unsigned char*) { return com3_SetFormat(8, 3, 2); }, kFormatNote},
    {"DataBits4", [](unsigned char*) { return com3_SetFormat(4, 1, 2); }, kFormatNote},
    {"DataBits9", [](unsigned char*) { return com3_SetFormat(9, 1, 2); }, kFormatNote},
};

INSTANTIATE_TEST_SUITE_P(OutOfRange, TtyRefusedCallTest, ::testing::ValuesIn(kRefusedCalls),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Peer, TtyHangUpTest, ::testing::ValuesIn(kHangUps),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pty_test
