// How the two controller demos end when the line or the robot fails: the
// library's message on stdout exactly as it left it, and status 255.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "demo_paths.h"
#include "run_program.h"

namespace {

using testing::EndsWith;
using testing::HasSubstr;

struct FailureCase {
    const char* name;
    const char* program;
    const char* com3;
    const char* stdout_end;      // messages carry their own newline or none
    bool stdout_is_only_that;    // else earlier lines come first
    std::size_t complete_lines;  // stdout lines that end in a newline
    const char* stderr_part;     // "" when stderr must stay empty
};

const FailureCase kCases[] = {
    // Echo but no reply: the open's acknowledge goes unanswered for the
    // one-second reply timeout.
    {"AdcWatchSilentRobot", demos::kAdcWatch, "sim:silent", "Invalid ACK byte from robot.", true, 0,
     ""},
    {"PioWatchSilentRobot", demos::kPioWatch, "sim:silent", "Invalid ACK byte from robot.", true, 0,
     ""},
    {"AdcWatchNoDevice", demos::kAdcWatch, "/nonexistent/tty-for-demo",
     "ERROR: halvo_init_custom: Initial COM3 failed.\n", true, 1, "/nonexistent/tty-for-demo"},
    {"PioWatchNoDevice", demos::kPioWatch, "/nonexistent/tty-for-demo",
     "ERROR: halvo_init_custom: Initial COM3 failed.\n", true, 1, "/nonexistent/tty-for-demo"},
    // Replies 1 and 2 open the link. A flipped byte 1 is a bad reply at once.
    // pio_watch: reply 3 answers the direction write.
    {"PioWatchRefusedDirection", demos::kPioWatch, "sim:flip=3",
     "setting direction to input for all PIOs...\nResponse was not valid", true, 1, ""},
    // adc_watch: reading k (from 0) gets replies 3 + 2k and 4 + 2k, so reply
    // 500 spoils reading 248 after 248 good ones.
    {"AdcWatchBadReplyMidway", demos::kAdcWatch, "sim:flip=500", "\nResponse was not analog values",
     false, 248, ""},
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class DemoFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(DemoFailure, PrintsTheMessageAndEndsWithStatus255) {
    const FailureCase& c = GetParam();
    const demos::RunResult run = demos::run_on_line(c.program, c.com3);
    ASSERT_FALSE(run.killed_by_guard);
    EXPECT_EQ(run.exit_status, 255);
    if (c.stdout_is_only_that) EXPECT_EQ(run.out, c.stdout_end);
    else EXPECT_THAT(run.out, EndsWith(c.stdout_end));
    EXPECT_EQ(run.out_lines.size(), c.complete_lines);
    if (*c.stderr_part) EXPECT_THAT(run.err, HasSubstr(c.stderr_part));
    else EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(ControllerDemos, DemoFailure, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FailureCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
