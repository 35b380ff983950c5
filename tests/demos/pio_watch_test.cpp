// pio_watch against the simulated robot. A full run takes 1000 s by
// design, so the pace is read from a run stopped after a few seconds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

#include "demo_paths.h"
#include "exchange_record.h"
#include "run_program.h"

namespace {

using demos::Bytes;

// The direction register alone, all bits cleared: every port an input.
const Bytes kAllInputs = {0x09, 0x00, 0x02, 0x38, 0x00, 0x00, 0x00, 0x00, 0x43};
const Bytes kReadPio = {0x0A, 0x00, 0x20, 0x00, 0x00, 0x00, 0x3A, 0x00, 0x02, 0x66};

std::string hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

TEST(PioWatch, MakesAllPortsInputsThenPrintsTheValuesOnceASecond) {
    const std::string record = demos::fresh_record_path("pio_watch");
    const demos::RunResult run =
        demos::run_on_line(demos::kPioWatch, demos::sim_recording_to(record), 4500);
    EXPECT_EQ(run.signal, SIGTERM) << "still running when stopped";
    EXPECT_EQ(run.err, "");

    // Reads at about 0, 1, 2 and 3 s, and 4 s where the program started
    // quickly; the window leaves a loaded host (wine's start above all) a
    // second to start it.
    ASSERT_GE(run.out_lines.size(), 5u);
    EXPECT_EQ(run.out_lines[0].text, "setting direction to input for all PIOs...");
    const std::vector<demos::OutputLine> values(run.out_lines.begin() + 1, run.out_lines.end());
    for (std::size_t i = 1; i < values.size(); ++i) {
        const double gap = values[i].at_ms - values[i - 1].at_ms;
        EXPECT_GE(gap, 990) << "between reads " << i << " and " << i + 1;
        EXPECT_LE(gap, 1250) << "between reads " << i << " and " << i + 1;
    }

    // The direction write goes out once, before the first read; each printed
    // value is the masked byte of its reply, in lower-case hex.
    const std::vector<demos::RecordedExchange> exchanges = demos::read_record(record);
    std::vector<std::string> expected;
    bool direction_set = false;
    for (const demos::RecordedExchange& exchange : exchanges) {
        if (exchange.request == kAllInputs) {
            EXPECT_TRUE(expected.empty());
            direction_set = true;
        }
        if (exchange.request == kReadPio)
            expected.push_back("digital values: " + hex(exchange.reply.at(2) & 0x2Fu));
    }
    EXPECT_TRUE(direction_set);
    ASSERT_EQ(values.size(), expected.size());
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i].text, expected[i]);
    // The model's inputs count every half second: a second apart they differ.
    EXPECT_NE(values[0].text, values[1].text);
    std::remove(record.c_str());
}

}  // namespace
