// The robot through a network serial server: what only the network line
// has. The bytes that need telnet's care, the spy and replay through it,
// the server going away and coming back, servers that do not answer or
// refuse, names that do not resolve, and a hostile telnet peer. (Every
// other call and line fault runs through ser2net in the Ways suites.)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "e2e_fixture.h"
#include "file_text.h"
#include "ostrelio.h"
#include "process.h"
#include "ser2net.h"
#include "telnet_peer.h"

namespace e2e {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

void set_port(const std::string& name) { setenv("OSTRELIO_COM3", name.c_str(), 1); }

// The calls whose bytes hold 0xFF, telnet's escape byte: the ICS ID read
// sends FF 00 00 00; a counter set to 255 sends it inside a controller
// packet and reads it back.
void ff_calls(HalvoInstance* halvo, ICSData* ics) {
    ASSERT_EQ(halvo_init(halvo), 0) << halvo->error;
    EXPECT_EQ(halvo_set_counter(halvo, 3, 255), 0) << halvo->error;
    unsigned char counter = 0;
    EXPECT_EQ(halvo_get_counter(halvo, &counter, 3), 0) << halvo->error;
    EXPECT_EQ(counter, 255);
    ASSERT_EQ(ics_init(ics), 0) << ics->error;
    EXPECT_EQ(ics_get_id(ics), 6) << ics->error;
}

class NetworkLine : public RobotLink {};

TEST_P(NetworkLine, BytesHoldingFFAreSeenByTheSpyAndReplayedAsTheProgramSentThem) {
    ASSERT_TRUE(robot());
    TempDir dir;
    const std::string trace = dir / "line.trace";
    setenv("OSTRELIO_TRACE", trace.c_str(), 1);
    ff_calls(&halvo, &ics);
    halvo_close(&halvo);
    unsetenv("OSTRELIO_TRACE");
    const std::string recorded = file_text(trace);
    EXPECT_NE(recorded.find("open  " + peer->server()->url()), std::string::npos) << recorded;
    EXPECT_NE(recorded.find("send  ff 00 00 00\n"), std::string::npos) << recorded;
    EXPECT_EQ(recorded.find("ff ff"), std::string::npos) << "no telnet bytes: " << recorded;
    EXPECT_EQ(recorded.find(" fa 2c"), std::string::npos) << "no subnegotiation: " << recorded;

    set_port("replay:" + trace);
    ff_calls(&halvo, &ics);
}

TEST_P(NetworkLine, TheNextInitReconnectsOnceTheServerIsBack) {
    ASSERT_TRUE(robot());
    Ser2net& server = *peer->server();
    ASSERT_EQ(halvo_init(&halvo), 0) << halvo.error;
    ASSERT_EQ(halvo_ack(&halvo), 0) << halvo.error;
    server.stop();
    EXPECT_LT(halvo_ack(&halvo), 0) << "the connection went with the server";

    CaptureStderr();
    const int refused = halvo_init(&halvo);
    const std::string note = GetCapturedStderr();
    EXPECT_EQ(refused, -1);
    EXPECT_STREQ(halvo.error, "ERROR: halvo_init_custom: Initial COM3 failed.\n");
    EXPECT_NE(note.find("ostrelio: 127.0.0.1:" + std::to_string(server.port()) +
                        ": cannot connect: connection refused\n"),
              std::string::npos)
        << note;

    ASSERT_TRUE(server.start()) << server.problem();
    // halvo-sim drops what a client that closed the pty left in flight;
    // ser2net takes no lock that would set its next opening apart, so give
    // halvo-sim the moment a real port does not need (docs/network.md).
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(halvo_init(&halvo), 0) << halvo.error;
    EXPECT_EQ(halvo_ack(&halvo), 0) << halvo.error;
    ASSERT_EQ(ics_init(&ics), 0) << ics.error;
    EXPECT_EQ(ics_get_id(&ics), 6) << ics.error;
}

// The server gone between two exchanges: the purge before the next one
// fails on the lost line, instead of emptying a buffer and reporting it
// clean.
TEST_P(NetworkLine, APurgeOnALostLineFails) {
    ASSERT_TRUE(robot());
    ASSERT_EQ(halvo_init(&halvo), 0) << halvo.error;
    peer->server()->stop();
    CaptureStderr();
    EXPECT_EQ(halvo_purge(&halvo), -1);
    const std::string note = GetCapturedStderr();
    EXPECT_STREQ(halvo.error, "ERROR: halvo_purge: Fail to clear FIFO.\n");
    EXPECT_NE(note.find(": line gone: "), std::string::npos) << note;
}

TEST_P(NetworkLine, Ipv6Loopback) {
    TempDir dir;
    Peer sim(Way::Pty, "", dir / "com3");
    ASSERT_TRUE(sim.ready()) << sim.problem();
    Ser2netOptions options;
    options.mode = GetParam() == Way::Tcp ? NetMode::Raw : NetMode::Rfc2217;
    options.host = "::1";
    TempDir server_dir;
    Ser2net server(dir / "com3", server_dir.path(), options);
    ASSERT_TRUE(server.ready()) << server.problem();
    EXPECT_NE(server.url().find("://[::1]:"), std::string::npos) << server.url();
    set_port(server.url());
    ff_calls(&halvo, &ics);
}

INSTANTIATE_TEST_SUITE_P(Ways, NetworkLine, ::testing::Values(Way::Tcp, Way::Rfc2217), way_label);

// A fault before any robot: the open fails within its bound, with the
// library's message and the board layer's note naming the server.
struct OpenFault {
    const char* name;
    std::string port;
    std::string note;
    long long min_ms;
    long long max_ms;
};

class NetworkOpen : public ::testing::Test {
protected:
    void TearDown() override { halvo_close(&halvo); }
    void expect_open_fails(const OpenFault& f, const char* error) {
        set_port(f.port);
        CaptureStderr();
        int result = 0;
        const long long ms = Timed::timed_ms([&] { result = halvo_init(&halvo); });
        const std::string note = GetCapturedStderr();
        EXPECT_EQ(result, -1);
        EXPECT_STREQ(halvo.error, error);
        EXPECT_NE(note.find(f.note), std::string::npos) << note;
        EXPECT_GE(ms, f.min_ms);
        EXPECT_LT(ms, f.max_ms);
    }
    struct Timed : RobotLink {
        using RobotLink::timed_ms;
    };
    HalvoInstance halvo{};
};

TEST_F(NetworkOpen, NobodyListening) {
    const std::string port = std::to_string(free_loopback_port());
    for (const char* scheme : {"tcp://", "rfc2217://"}) {
        expect_open_fails(
            {"refused", scheme + std::string("127.0.0.1:") + port,
             "ostrelio: 127.0.0.1:" + port + ": cannot connect: connection refused\n", 0, 500},
            "ERROR: halvo_init_custom: Initial COM3 failed.\n");
    }
}

// The name service says no at once where it is reachable; where it is not
// (a host with no network at all), the lookup's own bound ends the wait.
TEST_F(NetworkOpen, UnknownHost) {
    set_port("tcp://no-such-host.invalid:2000");
    CaptureStderr();
    int result = 0;
    const long long ms = Timed::timed_ms([&] { result = halvo_init(&halvo); });
    const std::string note = GetCapturedStderr();
    EXPECT_EQ(result, -1);
    EXPECT_STREQ(halvo.error, "ERROR: halvo_init_custom: Initial COM3 failed.\n");
    const std::string prefix = "ostrelio: no-such-host.invalid:2000: cannot connect: ";
    EXPECT_TRUE(note == prefix + "unknown host\n" ||
                note == prefix + "no answer from the name service within 3000 ms\n")
        << note;
    EXPECT_LT(ms, 3100);
}

TEST_F(NetworkOpen, ANameThatDoesNotParse) {
    expect_open_fails(
        {"bad", "tcp://[::1]", "ostrelio: tcp://[::1]: no port: write HOST:PORT\n", 0, 100},
        "ERROR: halvo_init_custom: Initial COM3 failed.\n");
}

// A listener whose queue is full: the system drops further connection
// requests unanswered, as a host that is down or a firewall does, and the
// connect runs into its bound.
TEST_F(NetworkOpen, AConnectThatGetsNoAnswer) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), len), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    std::vector<int> queued;
    for (int i = 0; i < 3; ++i) {
        queued.push_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        (void)connect(queued.back(), reinterpret_cast<sockaddr*>(&a), len);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string where = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    expect_open_fails({"no answer", "tcp://" + where,
                       "ostrelio: " + where + ": cannot connect: timed out\n", 3000, 3600},
                      "ERROR: halvo_init_custom: Initial COM3 failed.\n");
    for (const int fd : queued) close(fd);
    close(listener);
}

// A listener that accepts and never sends a byte: on the raw line not even
// the echo comes back, as with no robot on the wire (the first echo over a
// network is given a second: nothing has told how far the server is yet);
// the telnet line gives up on the negotiation.
TEST_F(NetworkOpen, AListenerThatNeverAnswers) {
    TelnetPeer silent("", PeerManner::Silent);
    ASSERT_TRUE(silent.ready());
    const std::string where = "127.0.0.1:" + std::to_string(silent.port());
    expect_open_fails({"raw", "tcp://" + where, "no echo within 1000 ms", 1000, 1600},
                      "ERROR: halvo_write: Clear loopback failed.\n");
    halvo_close(&halvo);
    expect_open_fails(
        {"telnet", "rfc2217://" + where,
         "ostrelio: " + where + ": no telnet answer within 2000 ms (a raw TCP port is tcp://" +
             where + ")\n",
         2000, 2600},
        "ERROR: halvo_init_custom: Initial COM3 failed.\n");
}

// ser2net's telnet accepter without the COM port option: the open fails at
// once and says what the port is not.
TEST_F(NetworkOpen, ATelnetPortWithoutTheComPortOption) {
    TempDir dir;
    Peer sim(Way::Pty, "", dir / "com3");
    ASSERT_TRUE(sim.ready()) << sim.problem();
    Ser2netOptions options;
    options.mode = NetMode::PlainTelnet;
    TempDir server_dir;
    Ser2net server(dir / "com3", server_dir.path(), options);
    ASSERT_TRUE(server.ready()) << server.problem();
    const std::string where = "127.0.0.1:" + std::to_string(server.port());
    expect_open_fails({"plain telnet", server.url(),
                       "ostrelio: " + where +
                           ": the server refuses binary telnet or the COM port option (RFC 2217); "
                           "a raw TCP port is tcp://" +
                           where + "\n",
                       0, 1000},
                      "ERROR: halvo_init_custom: Initial COM3 failed.\n");
}

// Our own telnet server in front of halvo-sim's pty.
class HostileTelnet : public ::testing::Test {
protected:
    void SetUp() override {
        sim = std::make_unique<Peer>(Way::Pty, "", dir / "com3");
        ASSERT_TRUE(sim->ready()) << sim->problem();
    }
    void TearDown() override {
        halvo_close(&halvo);
        ics_close(&ics);
    }
    TempDir dir;
    std::unique_ptr<Peer> sim;
    HalvoInstance halvo{};
    ICSData ics{};
};

TEST_F(HostileTelnet, OptionStormsAndStraySubnegotiationsNeverReachTheCaller) {
    TelnetPeer server(dir / "com3", PeerManner::Storm);
    ASSERT_TRUE(server.ready());
    set_port("rfc2217://127.0.0.1:" + std::to_string(server.port()));
    ff_calls(&halvo, &ics);
    EXPECT_EQ(halvo_ack(&halvo), 0) << halvo.error;
    EXPECT_EQ(ics_get_speed(&ics, 6), 100) << ics.error;

    const auto refusals = server.refusals();
    for (const char* expected :
         {"WONT 1", "DONT 1", "WONT 24", "DONT 24", "WONT 99", "DONT 99", "WONT 200", "DONT 200"})
        EXPECT_NE(std::find(refusals.begin(), refusals.end(), expected), refusals.end())
            << expected;
    for (const auto& r : refusals)
        EXPECT_TRUE(r != "WONT 0" && r != "DONT 0" && r != "WONT 44")
            << "refused what it needs: " << r;
    const auto data = server.data_from_client();
    const unsigned char id_read[] = {0xFF, 0x00, 0x00, 0x00};
    EXPECT_NE(std::search(data.begin(), data.end(), std::begin(id_read), std::end(id_read)),
              data.end())
        << "the ID read reached the line with one 0xFF";
}

TEST_F(HostileTelnet, BytesBeforeThePurgeAnswerAreDropped) {
    TelnetPeer server(dir / "com3", PeerManner::StaleBeforePurge);
    ASSERT_TRUE(server.ready());
    set_port("rfc2217://127.0.0.1:" + std::to_string(server.port()));
    ASSERT_EQ(halvo_init(&halvo), 0) << halvo.error;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(halvo_purge(&halvo), 0) << halvo.error;
        EXPECT_EQ(halvo_ack(&halvo), 0) << "stale bytes would shift the reply: " << halvo.error;
    }
}

// The protocol's purge costs a round trip and a flush on the server: it is
// asked for only where the line is suspect (at the open, after a reply that
// came short), and a clean line is emptied where it is.
TEST_F(HostileTelnet, PurgesOnlyWhenTheLineIsSuspect) {
    TelnetPeer server(dir / "com3", PeerManner::Storm);
    ASSERT_TRUE(server.ready());
    set_port("rfc2217://127.0.0.1:" + std::to_string(server.port()));
    ASSERT_EQ(halvo_init(&halvo), 0) << halvo.error;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(halvo_ack(&halvo), 0) << halvo.error;
    EXPECT_EQ(server.purges(), 1) << "the one at the open";
    ASSERT_EQ(ics_init(&ics), 0) << ics.error;
    EXPECT_LT(ics_get_speed(&ics, 7), 0) << "no servo 7: its reply never comes";
    EXPECT_EQ(ics_get_speed(&ics, 6), 100) << ics.error;
    EXPECT_EQ(server.purges(), 2) << "after the reply that did not come";
    EXPECT_EQ(halvo_ack(&halvo), 0) << halvo.error;
    EXPECT_EQ(server.purges(), 2);
}

// RFC 2217 does not say where the purge's answer falls among later data:
// one that comes a little after the server's next bytes must not cost the
// exchange its echo.
TEST_F(HostileTelnet, APurgeAnsweredLateCostsNoEcho) {
    TelnetPeer server(dir / "com3", PeerManner::SlowPurgeAnswer);
    ASSERT_TRUE(server.ready());
    set_port("rfc2217://127.0.0.1:" + std::to_string(server.port()));
    ASSERT_EQ(halvo_init(&halvo), 0) << halvo.error;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(halvo_purge(&halvo), 0) << halvo.error;
        EXPECT_EQ(halvo_ack(&halvo), 0) << halvo.error;
    }
}

// A send larger than the connection holds, to a server that takes its data
// slowly, is given the bytes' own time on the line: 8 MB are 833 s at
// 115200 baud, far more than the server's 3 s pause (and the same count
// taken as seconds, 1.3 s, less).
TEST_F(HostileTelnet, ASlowServerIsGivenTheBytesOwnTimeOnTheLine) {
    TelnetPeer server("", PeerManner::SlowReader);
    ASSERT_TRUE(server.ready());
    for (const char* scheme : {"tcp://", "rfc2217://"}) {
        set_port(scheme + std::string("127.0.0.1:") + std::to_string(server.port()));
        ASSERT_EQ(com3_Init(1), 1) << scheme;
        ASSERT_EQ(com3_SetBaud(1), 1) << scheme;
        const std::vector<unsigned char> bytes(8000000, 0x00);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(com3_Send(bytes.data(), static_cast<int32_t>(bytes.size())), 1) << scheme;
        EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2000))
            << scheme << ": the connection took it all at once; the test proves nothing";
        com3_Close();
    }
}

// Servers that misbehave at the open: each ends within its bound, with a
// note that says what happened.
struct OpenMisbehaviour {
    const char* name;
    PeerManner manner;
    std::string note;  // after "ostrelio: 127.0.0.1:PORT: "
    const char* error;
    long long min_ms;
    long long max_ms;
};

void PrintTo(const OpenMisbehaviour& c, std::ostream* os) { *os << c.name; }

class MisbehavingOpen : public HostileTelnet,
                        public ::testing::WithParamInterface<OpenMisbehaviour> {};

long max_rss_kb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST_P(MisbehavingOpen, EndsWithinItsBoundAndSaysWhy) {
    const OpenMisbehaviour& c = GetParam();
    TelnetPeer server(dir / "com3", c.manner);
    ASSERT_TRUE(server.ready());
    const std::string where = "127.0.0.1:" + std::to_string(server.port());
    set_port("rfc2217://" + where);
    const long rss_before = max_rss_kb();
    CaptureStderr();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(halvo_init(&halvo), -1);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    const std::string note = GetCapturedStderr();
    EXPECT_STREQ(halvo.error, c.error);
    EXPECT_NE(note.find("ostrelio: " + where + ": " + c.note), std::string::npos) << note;
    EXPECT_GE(ms, c.min_ms);
    EXPECT_LT(ms, c.max_ms);
    // What arrives is held within a bound, whatever the server sends.
    EXPECT_LT(max_rss_kb() - rss_before, 32 * 1024);
}

const OpenMisbehaviour kMisbehaviours[] = {
    {"no_purge_answer", PeerManner::NoPurgeAnswer, "no answer to the purge within 2000 ms",
     "ERROR: halvo_purge: Fail to clear FIFO.\n", 2000, 2600},
    {"endless_data", PeerManner::EndlessData,
     "no telnet answer within 2000 ms (a raw TCP port is tcp://",
     "ERROR: halvo_init_custom: Initial COM3 failed.\n", 2000, 2600},
    {"close_on_setting", PeerManner::CloseOnSetting,
     "the server closed the connection before it answered the setting of 115200 baud",
     "ERROR: halvo_init_custom: Set BaudRate 115200 failed.\n", 0, 500},
};

INSTANTIATE_TEST_SUITE_P(Servers, MisbehavingOpen, ::testing::ValuesIn(kMisbehaviours),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostileTelnet, AFarPortThatTakesAnotherSpeedFailsTheOpen) {
    TelnetPeer server(dir / "com3", PeerManner::WrongBaud);
    ASSERT_TRUE(server.ready());
    const std::string where = "127.0.0.1:" + std::to_string(server.port());
    set_port("rfc2217://" + where);
    CaptureStderr();
    EXPECT_EQ(halvo_init(&halvo), -1);
    const std::string note = GetCapturedStderr();
    EXPECT_STREQ(halvo.error, "ERROR: halvo_init_custom: Set BaudRate 115200 failed.\n");
    EXPECT_NE(note.find("ostrelio: " + where + ": the far port took 9600 baud, not 115200 baud\n"),
              std::string::npos)
        << note;
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// The test's ser2net is ready only once it listens itself: another program
// on its port (a port found free and then taken, as parallel tests do) is
// not it, or this test's client would reach that one and kick its user out.
TEST(TestSer2net, IsNotReadyOnAPortAnotherProgramListensOn) {
    TempDir dir;
    Ser2net ser2net("/dev/null", dir.path());
    ASSERT_TRUE(ser2net.ready()) << ser2net.problem();
    EXPECT_TRUE(listening(ser2net.port()));
    ser2net.stop();
    const int other = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);  // not ser2net's
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(ser2net.port()));
    ASSERT_EQ(bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(other, 1), 0);
    EXPECT_FALSE(ser2net.start()) << "another program's socket taken for ser2net's";
    EXPECT_FALSE(ser2net.ready());
    EXPECT_NE(ser2net.problem().find("another program holds it"), std::string::npos)
        << ser2net.problem();
    close(other);
}

}  // namespace
}  // namespace e2e
