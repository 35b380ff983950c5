// The line: echo, packet framing, resynchronisation, faults and timing.
#include <algorithm>
#include <string>

#include "record.h"
#include "robot_fixture.h"

namespace {

using simtest::Bytes;
using simtest::with_checksum;

// Drives a simulated robot byte by byte and checks what comes back, and when, on a plain line and
// under options that disturb it. A test may replace the fixture's default robot through
// start_with, then sends with line, reply or robot->receive. Time stands still until a test moves
// now_ns, so two calls with no step between them happen at the same instant. A new robot counts
// its requests and replies afresh, while now_ns and record carry on from the old one.
const Bytes kAck{0x04, 0xFE, 0x06, 0x08};
const Bytes kIcsRead{0xA6, 0x01};  // stretch of servo 6

class LineTest : public simtest::RobotTest {
protected:
    // Checks the parse first, so a misspelt option fails here with the parser's own message and
    // not later as an odd reply.
    void start_with(const std::string& list) {
        sim::Options o;
        std::string error;
        ASSERT_TRUE(sim::parse_option_list(list, &o, &error)) << error;
        start(o);
    }
};

TEST_F(LineTest, EchoesEveryByteThenAnswers) {
    EXPECT_EQ(line(kAck), (Bytes{0x04, 0xFE, 0x06, 0x08, 0x04, 0xFE, 0x06, 0x08}));
}

TEST_F(LineTest, EchoesBytesThatMakeNoPacketYet) {
    // The echo does not wait for framing: the second write gives back its own two bytes first,
    // then the whole four-byte reply.
    EXPECT_EQ(line({0x04, 0xFE}), (Bytes{0x04, 0xFE}));
    EXPECT_EQ(line({0x06, 0x08}), (Bytes{0x06, 0x08, 0x04, 0xFE, 0x06, 0x08}))
        << "one packet in two writes";
}

TEST_F(LineTest, DropsAHalfPacketAfterAPause) {
    line({0x0A, 0x00, 0x20});  // a memory read cut off
    // The read announced 10 bytes and gave 3. Without this pause the acknowledge request would
    // count towards the missing seven.
    advance_ms(21);
    EXPECT_EQ(reply(kAck), kAck);
    ASSERT_EQ(record.size(), 2u);
    EXPECT_TRUE(record[0].discarded);
    EXPECT_EQ(record[0].request, (Bytes{0x0A, 0x00, 0x20}));
}

TEST_F(LineTest, ResynchronisesAfterGarbage) {
    line({0x00, 0x01, 0x02});  // too short to be any frame: dropped at once
    EXPECT_EQ(reply(kAck), kAck);
    line({0x7F, 0x12, 0x34});  // a long frame that never ends
    advance_ms(50);
    EXPECT_EQ(reply(kAck), kAck);
    line({0x86, 0x3A});  // an ICS command cut short, then a new one
    // The clock has not moved since the cut-off command, so it is the new command itself that
    // starts a fresh frame. The reply repeats it with the top bit cleared, 0xA6 giving 0x26.
    EXPECT_EQ(reply(kIcsRead), (Bytes{0x26, 0x01, 60}));
}

TEST_F(LineTest, FaultsOfTheReply) {
    struct Case {
        const char* options;
        std::vector<Bytes> replies;  // to four acknowledge requests in a row
    };
    const Bytes cut{0x04, 0xFE, 0x06};
    const Bytes flipped{0x04, 0xFF, 0x06, 0x08};
    // The byte sent with a parity error never reaches the reader.
    const Bytes bad_parity{0x04, 0x06, 0x08};
    // N counts replies from the start of each case's robot. With drop=2:cut=3, reply 2 is lost, 3
    // lacks its last byte and 4 is lost again. With all three faults on reply 2, the cut takes 08
    // and the parity error takes byte 1, the same byte the flip changed, so 04 06 is left and the
    // flip does not show.
    const Case cases[] = {
        {"silent", {{}, {}, {}, {}}},
        {"drop=2", {kAck, {}, kAck, {}}},
        {"cut=3", {kAck, kAck, cut, kAck}},
        {"flip=1", {flipped, flipped, flipped, flipped}},
        {"parity=2", {kAck, bad_parity, kAck, bad_parity}},
        {"drop=2:cut=3", {kAck, {}, cut, {}}},
        {"cut=2:parity=2:flip=2", {kAck, {0x04, 0x06}, kAck, {0x04, 0x06}}},
    };
    for (const Case& c : cases) {
        start_with(c.options);
        for (std::size_t i = 0; i < c.replies.size(); ++i)
            EXPECT_EQ(reply(kAck), c.replies[i]) << c.options << ", reply " << i + 1;
    }
}

// Both faults hit byte 1 of a longer reply. A one-byte reply has none, so they fall on byte 0, and
// the parity error leaves nothing to read.
TEST_F(LineTest, FlipAndParityOfAOneByteReplyHitByteZero) {
    start_with("flip=1");
    EXPECT_EQ(reply({0xFF, 0x00, 0x00, 0x00}), (Bytes{0xE7}));
    start_with("parity=1");
    EXPECT_EQ(reply({0xFF, 0x00, 0x00, 0x00}), Bytes{});
}

TEST_F(LineTest, ABadParityByteStillTakesItsTimeOnTheLine) {
    start_with("pace:parity=1");
    robot->receive(kAck.data(), kAck.size());
    now_ns += 4 * sim::kByteTimeNs;
    EXPECT_EQ(drain(), kAck) << "the echo";
    // These two byte times carry reply bytes 0 and 1, of which only byte 0 can be read. If the bad
    // byte took no time, 06 would come here as well.
    now_ns += 2 * sim::kByteTimeNs;
    EXPECT_EQ(drain(), (Bytes{0x04})) << "byte 1 was on the line but is not read";
    now_ns += 2 * sim::kByteTimeNs;
    EXPECT_EQ(drain(), (Bytes{0x06, 0x08}));
    EXPECT_FALSE(robot->next_due().has_value());
}

TEST_F(LineTest, TheRecordShowsTheReplyAsSent) {
    start_with("parity=1");
    reply(kAck);
    ASSERT_EQ(record.size(), 1u);
    // The record holds FE, the byte the reader never got: it tells what the robot sent, not what
    // arrived.
    EXPECT_EQ(record[0].reply, kAck);
}

TEST_F(LineTest, NoEchoSendsTheReplyAlone) {
    start_with("no-echo");
    EXPECT_EQ(line(kAck), kAck);
}

TEST_F(LineTest, DelayHoldsTheReplyButNotTheEcho) {
    start_with("delay=20");
    EXPECT_EQ(line(kAck), kAck) << "echo only";
    EXPECT_EQ(robot->next_due(), now_ns + 20000000);
    advance_ms(19);
    EXPECT_EQ(drain(), Bytes{});
    advance_ms(1);
    EXPECT_EQ(drain(), kAck);
}

// The way to the host: when the echo and the reply of one acknowledge
// request (4 bytes each) reach the host, in ms after the request was sent.
TEST_F(LineTest, TheWayToTheHostHoldsBytesAsItWould) {
    struct Case {
        const char* options;
        double echo_ms;   // the echo's first byte
        double reply_ms;  // the reply's last byte
    };
    const double byte_ms = static_cast<double>(sim::kByteTimeNs) / 1e6;
    // With rtt=20:delay=5 the request takes 10 ms out and the echo 10 back; the reply leaves 5
    // later, giving 20 and 25. With usb=16:rtt=20 the adapter's wait lies between the two halves:
    // 10 + 16 + 10 = 36. With usb=4:pace the first byte needs one byte time before the latency
    // timer starts.
    const Case cases[] = {
        {"", 0, 0},
        // An adapter holds both, from the echo's first byte, for its latency
        // timer: they come in one USB packet.
        {"usb=16", 16, 16},
        {"usb=1", 1, 1},
        // At the line rate the 8 bytes fit well within one latency period.
        {"usb=4:pace", 4 + byte_ms, 4 + byte_ms},
        // A reply too late for the echo's packet comes one period after
        // its own first byte.
        {"usb=4:delay=10", 4, 14},
        // Half the round trip out, half back.
        {"rtt=20", 20, 20},
        {"rtt=20:delay=5", 20, 25},
        {"usb=16:rtt=20", 36, 36},
    };
    for (const Case& c : cases) {
        start_with(c.options);
        const std::uint64_t sent = now_ns;
        robot->receive(kAck.data(), kAck.size());
        std::vector<double> at;  // when each byte came
        // Steps of 10 us see an arrival at most one step late, which the 0.011 ms tolerance
        // covers. The limit gives up after one simulated second.
        for (int step = 0; step < 100000 && at.size() < 8; ++step) {
            const Bytes got = drain();
            for (std::size_t i = 0; i < got.size(); ++i)
                at.push_back(static_cast<double>(now_ns - sent) / 1e6);
            now_ns += 10000;  // 10 us
        }
        ASSERT_EQ(at.size(), 8u) << c.options;
        EXPECT_NEAR(at.front(), c.echo_ms, 0.011) << c.options;
        EXPECT_NEAR(
            at.back(), c.reply_ms,
            0.011 + (std::string(c.options).find("pace") != std::string::npos ? 8 * byte_ms : 0))
            << c.options;
    }
}

TEST_F(LineTest, AUsbPacketGoesAtOnceWhenFull) {
    start_with("usb=16");
    // A 60-byte memory read: 10 bytes of echo and 63 of reply. The first
    // 62 go as one full packet at once, the other 11 one latency period
    // later.
    const Bytes request = simtest::mem_read(0x0000, 60);
    robot->receive(request.data(), request.size());
    EXPECT_EQ(drain().size(), 62u) << "a full packet does not wait";
    EXPECT_EQ(drain().size(), 0u);
    advance_ms(15);
    EXPECT_EQ(drain().size(), 0u);
    advance_ms(1);
    EXPECT_EQ(drain().size(), 11u);
}

TEST_F(LineTest, JitterNeverReordersAndTheSeedRepeatsIt) {
    auto arrivals = [this](const std::string& options) {
        start_with(options);
        std::vector<std::uint64_t> at;
        // Times count from here because now_ns is not reset between runs; absolute times would
        // make two equal runs differ.
        const std::uint64_t start = now_ns;
        for (int i = 0; i < 20; ++i) {
            robot->receive(kAck.data(), kAck.size());
            for (int step = 0; step < 20000; ++step) {
                const Bytes got = drain();
                if (!got.empty()) at.push_back(now_ns - start);
                if (robot->queued() == 0 && !robot->next_due()) break;
                now_ns += 10000;
            }
        }
        return at;
    };
    const auto a = arrivals("rtt=10:jitter=8:seed=3");
    EXPECT_TRUE(std::is_sorted(a.begin(), a.end()));
    EXPECT_EQ(a, arrivals("rtt=10:jitter=8:seed=3")) << "the same seed, the same line";
    EXPECT_NE(a, arrivals("rtt=10:jitter=8:seed=4"));
}

TEST_F(LineTest, AnOutageHoldsBothWaysThenDeliversAtOnce) {
    start_with("outage=500:outage-after=1");
    EXPECT_EQ(line(kAck), kAck) << "the first request's echo came before the outage";
    EXPECT_EQ(drain(), Bytes{}) << "its reply is held";
    advance_ms(100);
    robot->receive(kAck.data(), kAck.size());
    EXPECT_EQ(record.size(), 1u) << "the request is held before the robot";
    // 100 + 399 ms is one short of the 500 ms outage, so nothing may come yet.
    advance_ms(399);
    EXPECT_EQ(drain(), Bytes{});
    advance_ms(1);
    const Bytes all = drain();
    EXPECT_EQ(all.size(), 12u) << "the held reply, then the echo and reply of the held request";
    EXPECT_EQ(record.size(), 2u);
    EXPECT_EQ(line(kAck), (Bytes{0x04, 0xFE, 0x06, 0x08, 0x04, 0xFE, 0x06, 0x08}))
        << "the line is itself again";
}

TEST_F(LineTest, NoiseComesAfterTheEchoOfEveryNthRequest) {
    start_with("noise=2:seed=9");
    EXPECT_EQ(line(kAck), (Bytes{0x04, 0xFE, 0x06, 0x08, 0x04, 0xFE, 0x06, 0x08}));
    const Bytes noisy = line(kAck);
    ASSERT_GT(noisy.size(), 8u);
    EXPECT_LE(noisy.size(), 16u) << "1 to 8 bytes of noise";
    EXPECT_EQ(Bytes(noisy.begin(), noisy.begin() + 4), kAck) << "the echo first";
    EXPECT_EQ(Bytes(noisy.end() - 4, noisy.end()), kAck) << "the reply after the noise";
    EXPECT_EQ(line(kAck).size(), 8u);
}

TEST_F(LineTest, PaceSendsAByteEvery11BitTimes) {
    start_with("pace");
    robot->receive(kAck.data(), kAck.size());
    // Eleven bits at 115200 baud last 95486.1 ns; the constant drops the fraction.
    EXPECT_EQ(sim::kByteTimeNs, 95486u);
    for (std::size_t i = 0; i < 2 * kAck.size(); ++i) {
        EXPECT_EQ(robot->next_due(), now_ns + sim::kByteTimeNs) << "byte " << i;
        now_ns += sim::kByteTimeNs - 1;
        EXPECT_EQ(drain().size(), 0u);
        now_ns += 1;
        EXPECT_EQ(drain().size(), 1u);
    }
    EXPECT_FALSE(robot->next_due().has_value());
}

TEST_F(LineTest, OutputClearedFreesTheLineAtOnce) {
    start_with("pace");
    // A hundred requests queue 800 bytes, about 76 ms at this pace. If clearing left the line
    // marked busy, the next echo would be due only after that.
    for (int i = 0; i < 100; ++i) robot->receive(kAck.data(), kAck.size());
    robot->clear_output();
    EXPECT_EQ(robot->queued(), 0u);
    robot->receive(kAck.data(), kAck.size());
    EXPECT_EQ(robot->next_due(), now_ns + sim::kByteTimeNs) << "not behind what was dropped";
}

TEST_F(LineTest, HangsUpAfterNRequestsOnceTheReplyIsTaken) {
    start_with("hangup=2");
    EXPECT_EQ(reply(kAck), kAck);
    EXPECT_FALSE(robot->hung_up());
    robot->receive(kAck.data(), kAck.size());
    EXPECT_FALSE(robot->hung_up()) << "reply still queued";
    EXPECT_EQ(drain().size(), 8u);
    EXPECT_TRUE(robot->hung_up());
    EXPECT_EQ(line(kAck), Bytes{}) << "nothing after the hang-up";
}

TEST_F(LineTest, RecordsEveryExchange) {
    start_with("drop=2");
    reply(kAck);
    reply(kAck);
    // A lone 01 can be no frame, so it is recorded as discarded at once, without a pause.
    line({0x01});
    ASSERT_EQ(record.size(), 3u);
    EXPECT_EQ(sim::format_exchange(record[0]), "1.000000 > 04 FE 06 08 < 04 FE 06 08");
    EXPECT_EQ(sim::format_exchange(record[1]), "1.000000 > 04 FE 06 08 < (none)");
    EXPECT_EQ(sim::format_exchange(record[2]), "1.000000 > 01 < (discarded)");
    record[0].time_ns = 12345678901ull;
    // 12.345678901 s shows as 12.345678: digits past the microsecond are cut off, where rounding
    // would give 12.345679.
    EXPECT_EQ(sim::format_exchange(record[0]).substr(0, 12), "12.345678 > ");
}

}  // namespace
