// Network lines that are slow, stop for a while, stall or answer busy,
// through the test's fault proxy in front of ser2net: no call returns
// another exchange's bytes as its value, at most the one request whose echo
// was late reaches the robot late, a stalled line is connected afresh by
// the next init, and a busy server is asked again.
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "e2e_fixture.h"
#include "fault_proxy.h"
#include "file_text.h"
#include "ostrelio.h"
#include "ostrelio_line.h"
#include "ser2net.h"

namespace e2e {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;
using Clock = std::chrono::steady_clock;
using fault_proxy::Faults;
using fault_proxy::Proxy;

Faults delayed(int ms) {
    Faults faults;
    faults.delay = std::chrono::milliseconds(ms);
    return faults;
}

class LineFault : public RobotLink {
protected:
    // OSTRELIO_COM3 through proxy, in this test's mode.
    void through(const Proxy& proxy) {
        setenv("OSTRELIO_COM3", proxy.url(GetParam() == Way::Tcp ? "tcp" : "rfc2217").c_str(), 1);
    }
};

// Two counters read in turn: a reply taken from the exchange before would
// give the other counter's value.
TEST_P(LineFault, AlternatingReadsThroughASlowNetworkAreEachTheirOwnCounters) {
    ASSERT_TRUE(robot());
    Proxy proxy(peer->server()->port(), delayed(55));
    ASSERT_TRUE(proxy.ready()) << proxy.problem();
    through(proxy);
    ASSERT_EQ(halvo_init(&halvo), 0) << halvo.error;
    ASSERT_EQ(halvo_set_counter(&halvo, 1, 11), 0) << halvo.error;
    ASSERT_EQ(halvo_set_counter(&halvo, 2, 22), 0) << halvo.error;
    for (int i = 0; i < 12; ++i) {
        const unsigned counter = 1 + i % 2;
        unsigned char value = 0;
        ASSERT_EQ(halvo_get_counter(&halvo, &value, counter), 0) << i << ": " << halvo.error;
        EXPECT_EQ(value, counter * 11) << "read " << i << " took another exchange's reply";
    }
    OlineInfo info{};
    info.size = sizeof info;
    ASSERT_EQ(oline_info(&info), 1);
    EXPECT_EQ(info.kind, GetParam() == Way::Tcp ? OLINE_KIND_TCP : OLINE_KIND_RFC2217);
    EXPECT_GE(info.round_trip_us, 110000) << "the relay adds 55 ms each way";
    EXPECT_GE(info.echo_wait_ms, 330);
}

// The relay holds everything for a second while the program keeps moving a
// servo: the move whose echo is late is the only one that may reach the
// robot late; the others fail without being sent, and the line works again
// once the held bytes have come.
TEST_P(LineFault, AnOutageLetsAtMostOneMoveRunLate) {
    ASSERT_TRUE(robot());
    Proxy proxy(peer->server()->port());
    ASSERT_TRUE(proxy.ready()) << proxy.problem();
    through(proxy);
    ASSERT_EQ(ics_init(&ics), 0) << ics.error;
    ASSERT_GE(ics_pos(&ics, 6, 7500), 0) << ics.error;
    CaptureStderr();
    proxy.stall(std::chrono::milliseconds(1000));
    const auto end = Clock::now() + std::chrono::milliseconds(1600);
    int failed = 0;
    while (Clock::now() < end) {
        if (ics_pos(&ics, 6, 7000 + failed % 2 * 1000) < 0) ++failed;
    }
    const std::string notes = GetCapturedStderr();
    EXPECT_GT(failed, 0) << "the outage was not seen";
    EXPECT_GE(ics_pos(&ics, 6, 7500), 0) << ics.error;
    EXPECT_LE(proxy.late_requests(std::chrono::milliseconds(100)), 1u) << notes;
}

// ser2net stopped for a second (SIGSTOP) while the program keeps moving a
// servo: the robot's own record shows that at most one move the library
// reported failed reached it anyway (late), where every one of them used
// to, all at once when ser2net went on.
TEST_P(LineFault, AStoppedServerLetsAtMostOneFailedMoveReachTheRobot) {
    TempDir dir;
    const std::string record = dir / "robot.record";
    ASSERT_TRUE(robot("record=" + record));
    ASSERT_EQ(ics_init(&ics), 0) << ics.error;
    int succeeded = 0;
    int failed = 0;
    CaptureStderr();
    std::thread outage([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        peer->server()->suspend();
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        peer->server()->resume();
    });
    const auto end = Clock::now() + std::chrono::milliseconds(2000);
    for (int i = 0; Clock::now() < end; ++i) {
        if (ics_pos(&ics, 6, i % 2 ? 7000 : 8000) >= 0) ++succeeded;
        else ++failed;
    }
    outage.join();
    const std::string notes = GetCapturedStderr();
    ics_close(&ics);
    peer.reset();  // halvo-sim ends, its record complete
    int received = 0;
    std::istringstream lines(file_text(record));
    for (std::string line; std::getline(lines, line);)
        if (line.find("> 86 ") != std::string::npos) ++received;
    EXPECT_GT(failed, 0) << "the outage was not seen";
    EXPECT_GT(succeeded, 0);
    EXPECT_LE(received - succeeded, 1) << failed << " moves failed; " << notes;
}

// A relay that takes the bytes and never passes them on: the line has
// stalled, and the next init connects afresh instead of every call failing
// until the program closes the port.
TEST_P(LineFault, AStalledLineIsConnectedAfreshByTheNextInit) {
    ASSERT_TRUE(robot());
    Proxy proxy(peer->server()->port());
    ASSERT_TRUE(proxy.ready()) << proxy.problem();
    through(proxy);
    ASSERT_EQ(halvo_init(&halvo), 0) << halvo.error;
    proxy.stall(std::chrono::minutes(1));  // for as long as the test runs
    CaptureStderr();
    const auto t0 = Clock::now();
    // The calls fail until the line is found stalled; then com3_Init (what
    // halvo_init calls first) connects afresh, sending nothing.
    while (proxy.accepted() < 2 && Clock::now() - t0 < std::chrono::seconds(6)) {
        EXPECT_LT(halvo_ack(&halvo), 0);
        if (com3_Init(1) == 1) {
            for (int i = 0; i < 50 && proxy.accepted() < 2; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    const auto reconnected = Clock::now() - t0;
    // halvo-sim drops what a client that closed the pty left in flight, and
    // ser2net reopened it for the new connection (docs/network.md).
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(halvo_init(&halvo), 0) << halvo.error;
    EXPECT_EQ(halvo_ack(&halvo), 0) << halvo.error;
    const std::string notes = GetCapturedStderr();
    EXPECT_EQ(proxy.accepted(), 2u) << notes;
    EXPECT_LT(reconnected, std::chrono::milliseconds(3000)) << notes;
    // Raw TCP waits for the echo; RFC 2217 for the answer to its purge.
    EXPECT_NE(notes.find(GetParam() == Way::Tcp ? "the line has stalled"
                                                : "no answer to the purge within 2000 ms"),
              std::string::npos)
        << notes;
}

INSTANTIATE_TEST_SUITE_P(Ways, LineFault, ::testing::Values(Way::Tcp, Way::Rfc2217), way_label);

// oline_info names the line and what its echoes took, for the layers
// above to size their reply waits; nothing when no port is open.
TEST(LineInfo, NamesTheLineAndItsRoundTrip) {
    OlineInfo info{};
    info.size = sizeof info;
    com3_Close();
    EXPECT_EQ(oline_info(&info), 0);
    EXPECT_EQ(info.kind, OLINE_KIND_NONE);
    EXPECT_EQ(info.round_trip_us, -1);
    struct Case {
        Way way;
        int kind;
    };
    for (const Case c : {Case{Way::InProcess, OLINE_KIND_SIM}, Case{Way::Pty, OLINE_KIND_PTY}}) {
        Peer sim(c.way, "");
        ASSERT_TRUE(sim.ready()) << sim.problem();
        HalvoInstance halvo{};
        ASSERT_EQ(halvo_init(&halvo), 0) << halvo.error;
        ASSERT_EQ(oline_info(&info), 1);
        EXPECT_EQ(info.kind, c.kind) << way_name(c.way);
        EXPECT_EQ(info.latency_timer_ms, 0);
        EXPECT_GT(info.round_trip_us, 0);
        EXPECT_GE(info.worst_round_trip_us, info.round_trip_us);
        EXPECT_EQ(info.echo_wait_ms, 100);
        EXPECT_EQ(info.suspect, 0);
        halvo_close(&halvo);
    }
    OlineInfo older{};  // a caller that knows only the first two fields
    older.size = offsetof(OlineInfo, latency_timer_ms);
    older.latency_timer_ms = 12345;
    EXPECT_EQ(oline_info(&older), 0);
    EXPECT_EQ(older.latency_timer_ms, 12345) << "beyond the caller's size";
    older.size = 2;
    EXPECT_EQ(oline_info(&older), 0);
    EXPECT_EQ(oline_info(nullptr), 0);
}

// ser2net answers a client while another holds the port with a line of
// text and closes: the text is no reply, and the connect is tried again.
TEST(BusyServer, IsAskedAgainAndItsTextIsNoReply) {
    Peer sim(Way::Tcp, "");
    ASSERT_TRUE(sim.ready()) << sim.problem();
    Proxy proxy(sim.server()->port());
    ASSERT_TRUE(proxy.ready()) << proxy.problem();
    proxy.answer_busy(2);
    setenv("OSTRELIO_COM3", proxy.url().c_str(), 1);
    HalvoInstance halvo{};
    CaptureStderr();
    const int result = halvo_init(&halvo);
    const std::string notes = GetCapturedStderr();
    EXPECT_EQ(result, 0) << halvo.error << notes;
    EXPECT_NE(notes.find("the server says the port is in use (\"Port already in use"),
              std::string::npos)
        << notes;
    EXPECT_EQ(proxy.accepted(), 3u);
    EXPECT_EQ(halvo_ack(&halvo), 0) << halvo.error;
    halvo_close(&halvo);
}

// tcp:// on ser2net's telnet port: the telnet opening is named for what it
// is, with the port name that would work.
TEST(RawOnATelnetPort, SaysTheServerSpeaksTelnet) {
    Peer sim(Way::Rfc2217, "");
    ASSERT_TRUE(sim.ready()) << sim.problem();
    const std::string where = "127.0.0.1:" + std::to_string(sim.server()->port());
    setenv("OSTRELIO_COM3", ("tcp://" + where).c_str(), 1);
    HalvoInstance halvo{};
    CaptureStderr();
    EXPECT_EQ(halvo_init(&halvo), -1);
    const std::string notes = GetCapturedStderr();
    EXPECT_NE(notes.find("ostrelio: " + where +
                         ": telnet commands (IAC) arrive on this raw TCP line: the server "
                         "speaks telnet; a telnet port with the COM port option is rfc2217://" +
                         where + "\n"),
              std::string::npos)
        << notes;
    halvo_close(&halvo);
}

}  // namespace
}  // namespace e2e
