// The command line of every demonstration program: --help, and refusal of
// anything else before the line is touched.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "demo_paths.h"
#include "run_program.h"

namespace {

using demos::run_program;
using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;

struct Program {
    const char* name;
    const char* path;
    const char* summary_words;  // a phrase only this program's help has
};

const Program kPrograms[] = {
    {"pio_watch", demos::kPioWatch, "prints the digital values once a second"},
    {"adc_watch", demos::kAdcWatch, "Reads analog input 1 (AD1)"},
    {"servo_sweep", demos::kServoSweep, "Drives ICS servo 6 directly"},
};

void PrintTo(const Program& program, std::ostream* out) { *out << program.name; }

class DemoCli : public testing::TestWithParam<Program> {};

// A line that would hang or fail if touched: --help must not open it.
demos::RunOptions with_args(std::vector<std::string> args) {
    demos::RunOptions options;
    options.args = std::move(args);
    options.env = {{"OSTRELIO_COM3", "/nonexistent/tty"}};
    options.kill_after_ms = 10000;
    return options;
}

TEST_P(DemoCli, HelpDescribesTheProgramAndHowToChooseTheLine) {
    const Program& program = GetParam();
    const demos::RunResult run = run_program(program.path, with_args({"--help"}));
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_THAT(run.out, StartsWith(std::string("Usage: ") + program.name + " [--help]\n"));
    EXPECT_THAT(run.out, HasSubstr(program.summary_words));
    EXPECT_THAT(run.out, HasSubstr("OSTRELIO_COM3"));
    EXPECT_THAT(run.out, HasSubstr("sim:silent"));
    EXPECT_THAT(run.out, HasSubstr(demos::sim_example(program.name)));
    EXPECT_EQ(run.err, "");
}

TEST_P(DemoCli, AnyOtherArgumentIsAUsageErrorWithStatus2) {
    const Program& program = GetParam();
    const std::vector<std::vector<std::string>> bad_lines = {
        {"--bogus"}, {"-h"}, {"1000"}, {"--help", "extra"}, {""}};
    for (const auto& args : bad_lines) {
        SCOPED_TRACE(args.front());
        const demos::RunResult run = run_program(program.path, with_args(args));
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_THAT(run.err, HasSubstr(std::string(program.name) + ": unexpected argument '" +
                                       args.front() + "'\n"));
        EXPECT_THAT(run.err, HasSubstr(std::string("Usage: ") + program.name + " [--help]\n"));
    }
}

// /dev/full takes nothing ("No space left on device"), as a full disk.
demos::RunOptions to_full_device(std::vector<std::string> args, const char* com3) {
    demos::RunOptions options = with_args(std::move(args));
    options.env = {{"OSTRELIO_COM3", com3}};
    options.stdout_path = "/dev/full";
    return options;
}

TEST_P(DemoCli, HelpThatCannotBeWrittenEndsWithStatus3) {
    const Program& program = GetParam();
    const demos::RunResult run =
        run_program(program.path, to_full_device({"--help"}, "/nonexistent/tty"));
    EXPECT_EQ(run.exit_status, 3);
    EXPECT_EQ(run.err, std::string(program.name) +
                           ": cannot write standard output: No space left on device\n");
}

// The two programs that print their readings stop at the first line lost,
// with the link closed, instead of running on (pio_watch for 17 minutes).
TEST(DemoOutput, ReadingsThatCannotBeWrittenEndTheRunWithStatus3) {
    for (const char* path : {demos::kAdcWatch, demos::kPioWatch}) {
        const demos::RunResult run = run_program(path, to_full_device({}, "sim"));
        EXPECT_FALSE(run.killed_by_guard) << path;
        EXPECT_EQ(run.exit_status, 3) << path;
        EXPECT_THAT(run.err, EndsWith(": cannot write standard output: No space left on device\n"))
            << path;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryProgram, DemoCli, testing::ValuesIn(kPrograms),
                         [](const testing::TestParamInfo<Program>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
