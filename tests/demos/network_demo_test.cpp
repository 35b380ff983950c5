// The three demonstration programs through Debian's ser2net in front of
// halvo-sim, raw TCP and RFC 2217: what crossed the robot's line (halvo-sim's
// record) is what the program printed.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>

#include "demo_paths.h"
#include "exchange_record.h"
#include "peer.h"
#include "process.h"
#include "run_program.h"

namespace {

using demos::Bytes;
using e2e::Way;

// Runs each demonstration program over a network route to the simulated robot, then compares its
// output or exit with the exchanges recorded on the robot's side. A test calls `robot()` first,
// which sets the record path and starts the peer, and only then `run()`, which looks up
// OSTRELIO_COM3 at the time of the call. The record is read after the program has ended.
class NetworkDemo : public ::testing::TestWithParam<Way> {
protected:
    // halvo-sim recording to a file, ser2net in front; false (failed) when
    // either is not up.
    bool robot() {
        record = dir / "record";
        peer = std::make_unique<e2e::Peer>(GetParam(), "record=" + record);
        EXPECT_TRUE(peer->ready()) << peer->problem();
        return peer->ready();
    }
    demos::RunResult run(const std::string& program, int stop_after_ms = 0) {
        return demos::run_on_line(program, std::getenv("OSTRELIO_COM3"), stop_after_ms);
    }
    // Declared before the peer and so destroyed after it: the directory outlives the processes
    // that write into it.
    e2e::TempDir dir;
    std::string record;
    std::unique_ptr<e2e::Peer> peer;
};

TEST_P(NetworkDemo, ServoSweepSendsAllItsPositions) {
    ASSERT_TRUE(robot());
    const demos::RunResult r = run(demos::kServoSweep);
    ASSERT_FALSE(r.killed_by_guard);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    std::size_t positions = 0;
    for (const auto& exchange : demos::read_record(record)) {
        // A position command is three bytes, the first being 0x80 with the servo number in the low
        // bits, 0x86 for servo 6.
        if (exchange.request.size() == 3 && exchange.request[0] == (0x80 | 6)) ++positions;
        EXPECT_EQ(exchange.reply.size(), 3u) << "every position answered";
    }
    EXPECT_EQ(positions, 201u);
}

TEST_P(NetworkDemo, AdcWatchPrintsWhatCameOverTheLine) {
    ASSERT_TRUE(robot());
    const demos::RunResult r = run(demos::kAdcWatch);
    ASSERT_FALSE(r.killed_by_guard);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    const Bytes first_word = {0x0A, 0x00, 0x20, 0x00, 0x00, 0x00, 0x24, 0x00, 0x02, 0x50};
    const auto exchanges = demos::read_record(record);
    std::vector<std::string> expected;
    // Two's complement by hand: 0xFFFF is 65535 - 65536 = -1.
    const auto signed_word = [](unsigned w) {
        return w > 0x8000 ? static_cast<int>(w) - 65536 : static_cast<int>(w);
    };
    // Written as `i + 1 < size` so that the second word's exchange exists and an empty record runs
    // no round.
    for (std::size_t i = 0; i + 1 < exchanges.size(); ++i) {
        if (exchanges[i].request != first_word) continue;
        expected.push_back("Analog value of AD1: " +
                           std::to_string(signed_word(demos::reply_word(exchanges[i].reply)) +
                                          signed_word(demos::reply_word(exchanges[i + 1].reply))));
    }
    ASSERT_EQ(expected.size(), 1000u);
    ASSERT_EQ(r.out_lines.size(), 1000u);
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(r.out_lines[i].text, expected[i]) << "line " << i + 1;
}

TEST_P(NetworkDemo, PioWatchReadsOnceASecond) {
    ASSERT_TRUE(robot());
    // The program would go on far longer, so it is stopped after 2.5 seconds, time enough for the
    // heading and at least two readings.
    const demos::RunResult r = run(demos::kPioWatch, 2500);
    EXPECT_EQ(r.signal, SIGTERM) << "still running when stopped";
    EXPECT_EQ(r.err, "");
    // Stops the test here if lines are missing, before they are indexed below.
    ASSERT_GE(r.out_lines.size(), 3u);
    EXPECT_EQ(r.out_lines[0].text, "setting direction to input for all PIOs...");
    // `rfind` with position 0 can match only at the start, so this tests the prefix and leaves the
    // values open.
    EXPECT_EQ(r.out_lines[1].text.rfind("digital values: ", 0), 0u) << r.out_lines[1].text;
}

INSTANTIATE_TEST_SUITE_P(Ways, NetworkDemo, ::testing::Values(Way::Tcp, Way::Rfc2217),
                         [](const auto& info) { return std::string(e2e::way_name(info.param)); });

}  // namespace
