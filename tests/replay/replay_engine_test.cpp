// The replay engine on its own, on a fake clock: what comes back when, and
// the divergence report.
#include "trace/replay_engine.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "temp_trace.h"

namespace {

using ostrelio::replay::Bytes;
using ostrelio::replay::Engine;
using ostrelio::replay::EngineOptions;

// halvo_ack as recorded: the library's purge, the request, its echo and
// the controller's reply.
const std::string kAck = kLinkOpening +
                         "    0.030 ms  send  04 fe 06 08\n"
                         "    0.040 ms  echo  04 fe 06 08\n"
                         "    5.040 ms  recv  04 fe 06 08\n"
                         "    6.000 ms  close\n";
// The same again: a second session of the run.
const std::string kAckSession = kAck.substr(kAck.find('\n') + 1);

const Bytes kAckBytes = {0x04, 0xFE, 0x06, 0x08};

class ReplayEngine : public ::testing::Test {
protected:
    void load(const std::string& text, EngineOptions options = {}) {
        std::istringstream in(text);
        ostrelio::replay::Recording recording;
        std::string error;
        ASSERT_TRUE(ostrelio::replay::parse_recording(in, "run.trace", &recording, &error))
            << error;
        engine = std::make_unique<Engine>(
            recording, options, [this] { return now_ns; },
            [this](const std::string& line) { report.push_back(line); });
    }
    // Everything that has come, taken.
    Bytes take() {
        Bytes out;
        unsigned char buffer[64];
        std::size_t n;
        while ((n = engine->take(buffer, sizeof buffer)) > 0)
            out.insert(out.end(), buffer, buffer + n);
        return out;
    }
    bool send(const Bytes& bytes) { return engine->send(bytes.data(), bytes.size()); }
    // The library's purge and the first steps of an opening.
    void open_and_purge() {
        engine->open();
        EXPECT_TRUE(engine->configure());
        EXPECT_TRUE(engine->configure());
        EXPECT_TRUE(engine->purge_input());
    }
    void ms_pass(double ms) { now_ns += static_cast<std::uint64_t>(ms * 1e6); }

    std::uint64_t now_ns = 1000000000;
    std::vector<std::string> report;
    std::unique_ptr<Engine> engine;
};

TEST_F(ReplayEngine, AMatchingProgramGetsTheRecordedEchoAndReplyAndIsToldSo) {
    load(kAck);
    open_and_purge();
    EXPECT_TRUE(send(kAckBytes));
    Bytes both = kAckBytes;
    both.insert(both.end(), kAckBytes.begin(), kAckBytes.end());
    EXPECT_EQ(take(), both);
    EXPECT_EQ(engine->next_due(), std::nullopt) << "nothing more can come";
    engine->close();
    engine->finish();
    EXPECT_EQ(report, std::vector<std::string>{"run.trace: matched to the end (1 request)"});
    EXPECT_FALSE(engine->diverged());
}

TEST_F(ReplayEngine, ARequestSplitOverTwoSendsGetsTheEchoOfWhatWasSentSoFar) {
    load(kAck);
    open_and_purge();
    EXPECT_TRUE(send({0x04, 0xFE}));
    EXPECT_EQ(take(), (Bytes{0x04, 0xFE})) << "the line echoes each byte as it goes out";
    EXPECT_TRUE(send({0x06, 0x08}));
    EXPECT_EQ(take(), (Bytes{0x06, 0x08, 0x04, 0xFE, 0x06, 0x08}));
    EXPECT_TRUE(report.empty());
}

TEST_F(ReplayEngine, TwoRecordedSendsMatchOneSendOfTheSameBytes) {
    load(
        "ostrelio-trace 1\n"
        "    0.000 ms  open  sim\n"
        "    0.100 ms  send  01 02\n"
        "    0.200 ms  echo  01\n"
        "    0.300 ms  send  03\n"
        "    0.400 ms  echo  02 03\n"
        "    0.500 ms  recv  ee\n");
    engine->open();
    EXPECT_TRUE(send({0x01, 0x02, 0x03}));
    EXPECT_EQ(take(), (Bytes{0x01, 0x02, 0x03, 0xEE}));
    engine->finish();
    EXPECT_EQ(report, std::vector<std::string>{"run.trace: matched to the end (2 requests)"});
}

// A reply cut short, then the library's next exchange: the cut reply comes
// as it came, the next one only after its request.
TEST_F(ReplayEngine, AShortReplyComesShortAndTheWaitAfterItBringsNothing) {
    load(
        "ostrelio-trace 1\n"
        "    0.000 ms  open  sim\n"
        "    0.030 ms  send  0a 00 20 00 00 00 24 00 02 50\n"
        "    0.040 ms  echo  0a 00 20 00 00 00 24 00 02 50\n"
        "    0.050 ms  recv  05 00 4d 80\n"
        "    0.060 ms  quiet  for 1000.100 ms\n"
        " 1000.200 ms  flush rx\n"
        " 1000.300 ms  send  04 fe 06 08\n"
        " 1000.400 ms  echo  04 fe 06 08\n"
        " 1000.500 ms  recv  04 fe 06 08\n");
    engine->open();
    send({0x0A, 0x00, 0x20, 0x00, 0x00, 0x00, 0x24, 0x00, 0x02, 0x50});
    EXPECT_EQ(take().size(), 14u);
    EXPECT_EQ(engine->next_due(), std::nullopt);
    EXPECT_TRUE(engine->purge_input());
    EXPECT_EQ(take(), Bytes{});
    send(kAckBytes);
    EXPECT_EQ(take().size(), 8u);
}

// The reply to the first request came after the library had given up and
// purged for the next one: it is read as the start of the next reply.
TEST_F(ReplayEngine, ALateReplyComesAfterTheNextRequestAsRecorded) {
    load(
        "ostrelio-trace 1\n"
        "    0.000 ms  open  sim\n"
        "    0.030 ms  send  04 fe 06 08\n"
        "    0.040 ms  echo  04 fe 06 08\n"
        "    0.050 ms  quiet  for 1000.100 ms\n"
        " 1000.200 ms  flush rx\n"
        " 1000.250 ms  flush tx\n"
        " 1000.300 ms  send  04 fe 06 08\n"
        " 1000.400 ms  echo  04 fe 06 08\n"
        " 1200.000 ms  recv  04 fe 06 08 04 fe 06 08\n");
    engine->open();
    send(kAckBytes);
    EXPECT_EQ(take(), kAckBytes);
    EXPECT_TRUE(engine->purge_input());
    EXPECT_EQ(take(), Bytes{});
    send(kAckBytes);
    EXPECT_EQ(take().size(), 12u);
}

// Bytes read after a purge had not come before it: in-process they wait
// for the program's purge; over a pty, where purges are not seen, they
// follow the request.
const char* const kPurgeBetween =
    "ostrelio-trace 1\n"
    "    0.000 ms  open  sim\n"
    "    0.030 ms  send  01\n"
    "    0.040 ms  echo  01\n"
    "    3.000 ms  flush rx\n"
    "   20.000 ms  recv  aa\n";

TEST_F(ReplayEngine, APurgeBetweenHoldsBackWhatCameAfterIt) {
    load(kPurgeBetween);
    engine->open();
    send({0x01});
    EXPECT_EQ(take(), Bytes{0x01});
    EXPECT_TRUE(engine->purge_input());
    EXPECT_EQ(take(), Bytes{0xAA});
}

TEST_F(ReplayEngine, OverAPtyThePurgeIsPassedByItself) {
    load(kPurgeBetween, EngineOptions{false, false});
    send({0x01});
    EXPECT_EQ(take(), (Bytes{0x01, 0xAA}));
}

TEST_F(ReplayEngine, TheRecordedHangUpEndsTheLineAfterTheBytesBeforeIt) {
    load(
        "ostrelio-trace 1\n"
        "    0.000 ms  open  sim\n"
        "    0.030 ms  send  04 fe 06 08\n"
        "    0.040 ms  echo  04 fe\n"
        "    0.050 ms  lost\n"
        "    0.060 ms  close\n");
    engine->open();
    send(kAckBytes);
    EXPECT_FALSE(engine->gone()) << "two echo bytes are still to be read";
    EXPECT_EQ(take(), (Bytes{0x04, 0xFE}));
    EXPECT_TRUE(engine->gone());
    EXPECT_FALSE(send(kAckBytes)) << "nothing goes out on a line that is gone";
    engine->close();
    engine->finish();
    EXPECT_EQ(report.back(), "run.trace: matched to the end (1 request)");
}

// Over a pty a refused purge cannot be played as such: the port refused
// it because the line was gone, so the replay hangs up there.
TEST_F(ReplayEngine, OverAPtyARefusedPurgeIsAHangUp) {
    load(
        "ostrelio-trace 1\n"
        "    0.000 ms  open  sim:hangup=1\n"
        "    0.030 ms  send  04 fe 06 08\n"
        "    0.040 ms  echo  04 fe 06 08\n"
        "    0.050 ms  recv  04 fe 06 08\n"
        "    0.060 ms  flush rx  (failed)\n"
        "    0.070 ms  close\n",
        EngineOptions{false, false});
    send(kAckBytes);
    EXPECT_FALSE(engine->gone());
    EXPECT_EQ(take().size(), 8u);
    EXPECT_TRUE(engine->gone());
    engine->finish();
    EXPECT_EQ(report, std::vector<std::string>{"run.trace: matched to the end (1 request)"});
}

TEST_F(ReplayEngine, WhatThePortRefusedIsRefusedAgain) {
    load(
        "ostrelio-trace 1\n"
        "    0.000 ms  open  /dev/ttyUSB0\n"
        "    0.010 ms  config  115200 8E1\n"
        "    0.011 ms  config  115200 8E1  (failed)\n"
        "    0.020 ms  flush rx  (failed)\n"
        "    0.030 ms  flush tx  (failed)\n"
        "    0.040 ms  send  04 fe 06 08  (failed)\n");
    engine->open();
    EXPECT_TRUE(engine->configure());
    EXPECT_FALSE(engine->configure());
    EXPECT_FALSE(engine->purge_input());
    EXPECT_FALSE(engine->purge_output());
    EXPECT_FALSE(send(kAckBytes));
    EXPECT_EQ(take(), Bytes{}) << "a refused send owes no echo";
}

// The first difference, where it is in the trace and both byte strings;
// then the line only echoes.
struct Divergence {
    const char* name;
    std::vector<Bytes> sends;  // after the opening and purge
    bool closes;
    std::vector<std::string> report;
};

const Divergence kDivergences[] = {
    {"OtherBytes",
     {{0x04, 0xFE, 0x07, 0x08}},
     true,
     {"run.trace:7: diverged at request 1, byte 3: the program sent other bytes",
      "  recorded: 04 fe 06 08", "  program:  04 fe 07 08"}},
    {"OtherBytesInASecondSend",
     {{0x04, 0xFE}, {0x06, 0x09}},
     true,
     {"run.trace:7: diverged at request 1, byte 4: the program sent other bytes",
      "  recorded: 04 fe 06 08", "  program:  04 fe 06 09"}},
    {"OneRequestMore",
     {kAckBytes, {0x0A, 0x00}},
     true,
     {"run.trace:10: diverged at request 2, byte 1: the recording has no more requests",
      "  recorded: (none)", "  program:  0a 00"}},
    {"OneRequestFewer",
     {},
     true,
     {"run.trace:7: diverged at request 1, byte 1: the program closed the port",
      "  recorded: 04 fe 06 08", "  program:  (none)"}},
    {"EndsWithoutClosing",
     {{0x04, 0xFE}},
     false,
     {"run.trace:7: diverged at request 1, byte 3: the program ended", "  recorded: 04 fe 06 08",
      "  program:  04 fe"}},
};

void PrintTo(const Divergence& d, std::ostream* os) { *os << d.name; }

class ReplayDivergence : public ReplayEngine, public ::testing::WithParamInterface<Divergence> {};

TEST_P(ReplayDivergence, IsReportedOnceAtItsFirstDifference) {
    const Divergence& d = GetParam();
    load(kAck);
    open_and_purge();
    for (const Bytes& bytes : d.sends) send(bytes);
    if (d.closes) engine->close();
    engine->finish();
    EXPECT_EQ(report, d.report);
    EXPECT_TRUE(engine->diverged());
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplayDivergence, ::testing::ValuesIn(kDivergences),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReplayEngine, AfterADivergenceTheLineOnlyEchoes) {
    load(kAck);
    open_and_purge();
    send({0x04, 0xFE, 0x07, 0x08});
    EXPECT_EQ(take(), (Bytes{0x04, 0xFE, 0x07, 0x08})) << "the echo of every byte, no reply";
    send(kAckBytes);
    EXPECT_EQ(take(), kAckBytes) << "even a request that matches gets no answer now";
    EXPECT_EQ(report.size(), 3u);
}

TEST_F(ReplayEngine, WithTimingEachByteComesAtItsRecordedDelayAfterTheRequest) {
    load(kAck, EngineOptions{true, true});
    open_and_purge();
    ms_pass(100);  // the program is slower than the recording: delays count from its send
    send(kAckBytes);
    const std::uint64_t sent_at = now_ns;
    EXPECT_EQ(engine->next_due(), sent_at + 10000);  // the echo, 0.010 ms after the send
    EXPECT_EQ(take(), Bytes{});
    ms_pass(0.010);
    EXPECT_EQ(take(), kAckBytes);
    EXPECT_EQ(engine->next_due(), sent_at + 5010000);  // the reply, 5.010 ms after the send
    ms_pass(4.990);
    EXPECT_EQ(take(), Bytes{});
    ms_pass(0.010);
    EXPECT_EQ(take(), kAckBytes);
    EXPECT_EQ(engine->next_due(), std::nullopt);
}

// Over a pty the steps the program makes unseen are passed at their
// recorded times, and the bytes after them follow.
TEST_F(ReplayEngine, OverAPtyWithTimingUnseenStepsPassAtTheirTimes) {
    load(kPurgeBetween, EngineOptions{true, false});
    send({0x01});
    const std::uint64_t sent_at = now_ns;
    ms_pass(0.010);
    EXPECT_EQ(take(), Bytes{0x01});
    EXPECT_EQ(engine->next_due(), sent_at + 2970000) << "the purge, at 3.000 ms";
    ms_pass(19.950);
    EXPECT_EQ(take(), Bytes{}) << "the reply is due 19.970 ms after the send";
    ms_pass(0.010);
    EXPECT_EQ(take(), Bytes{0xAA});
}

TEST_F(ReplayEngine, EachOpeningServesTheNextSession) {
    load(kAck + kAckSession);
    for (int run = 0; run < 2; ++run) {
        open_and_purge();
        send(kAckBytes);
        EXPECT_EQ(take().size(), 8u) << "session " << run + 1;
        engine->close();
    }
    engine->finish();
    EXPECT_EQ(report, std::vector<std::string>{"run.trace: matched to the end (2 requests)"});
}

TEST_F(ReplayEngine, ClosingLeavesTheSessionsRestUnread) {
    load(kAck + kAckSession);
    open_and_purge();
    send(kAckBytes);
    engine->close();  // the reply was never read
    open_and_purge();
    EXPECT_EQ(take(), Bytes{}) << "the first session's reply does not spill into the second";
    send(kAckBytes);
    EXPECT_EQ(take().size(), 8u);
}

// A session the program left without closing the port (it exited, or the
// board layer dropped a dead line): what it still had on its way does not
// come in the next session.
TEST_F(ReplayEngine, AnOpeningDropsWhatTheUnclosedSessionBeforeHadOnItsWay) {
    load(
        "ostrelio-trace 1\n"
        "    0.000 ms  open  sim\n"
        "    0.030 ms  send  01\n"
        "    0.040 ms  echo  01\n"
        "    0.050 ms  recv  aa\n"
        "    0.060 ms  lost\n"
        "    0.000 ms  open  sim\n"
        "    0.010 ms  recv  bb\n",
        EngineOptions{true, true});
    engine->open();
    send({0x01});
    engine->open();  // before the old session's bytes were due
    ms_pass(1);
    EXPECT_EQ(take(), Bytes{0xBB});
    EXPECT_FALSE(engine->gone()) << "the old session's hang-up is not the new one's";
}

// Over a pty with timing, a step recorded after a byte does not pass
// before that byte comes, even where a new session's clock starts again
// below the byte's time.
TEST_F(ReplayEngine, OverAPtyAStepWaitsForTheBytesRecordedBeforeIt) {
    load(
        "ostrelio-trace 1\n"
        "    0.000 ms  open  sim\n"
        "    0.000 ms  send  01\n"
        "    0.020 ms  echo  01\n"
        "    0.000 ms  open  sim\n"
        "    0.005 ms  recv  bb\n",
        EngineOptions{true, false});
    send({0x01});
    const std::uint64_t sent_at = now_ns;
    EXPECT_EQ(engine->next_due(), sent_at + 20000) << "the echo, not the second opening";
    ms_pass(0.020);
    EXPECT_EQ(take(), Bytes{0x01});
    ms_pass(0.005);
    EXPECT_EQ(take(), Bytes{0xBB});
}

}  // namespace
