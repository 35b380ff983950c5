// adc_watch against the simulated robot: a thousand readings of AD1 that
// match what crossed the line.
#include <gtest/gtest.h>

#include <cstdio>

#include "demo_paths.h"
#include "exchange_record.h"
#include "run_program.h"

namespace {

using demos::Bytes;

// Memory reads of the two words of analog port 1: 0x0022 + 2, then 0x000C + 2.
const Bytes kReadFirstWord = {0x0A, 0x00, 0x20, 0x00, 0x00, 0x00, 0x24, 0x00, 0x02, 0x50};
const Bytes kReadSecondWord = {0x0A, 0x00, 0x20, 0x00, 0x00, 0x00, 0x0E, 0x00, 0x02, 0x3A};

int signed_word(unsigned w) {
    return w > 0x8000 ? static_cast<int>(w) - 65536 : static_cast<int>(w);
}

TEST(AdcWatch, PrintsAThousandReadingsOfAd1AsTheyCameOverTheLine) {
    const std::string record = demos::fresh_record_path("adc_watch");
    const demos::RunResult run =
        demos::run_on_line(demos::kAdcWatch, demos::sim_recording_to(record));
    ASSERT_FALSE(run.killed_by_guard);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, "");

    // Each reading is two exchanges; the printed value is the sum of the
    // two words as signed numbers.
    std::vector<std::string> expected;
    const std::vector<demos::RecordedExchange> exchanges = demos::read_record(record);
    for (std::size_t i = 0; i + 1 < exchanges.size(); ++i) {
        if (exchanges[i].request != kReadFirstWord) continue;
        ASSERT_EQ(exchanges[i + 1].request, kReadSecondWord) << "exchange " << i + 1;
        const int value = signed_word(demos::reply_word(exchanges[i].reply)) +
                          signed_word(demos::reply_word(exchanges[i + 1].reply));
        // The model's AD1: a swing of 512 +- 300 plus a fixed 1.
        EXPECT_GE(value, 212);
        EXPECT_LE(value, 813);
        expected.push_back("Analog value of AD1: " + std::to_string(value));
    }
    ASSERT_EQ(expected.size(), 1000u);
    ASSERT_EQ(run.out_lines.size(), 1000u);
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(run.out_lines[i].text, expected[i]) << "line " << i + 1;
    EXPECT_EQ(run.out.back(), '\n');
    std::remove(record.c_str());
}

}  // namespace
