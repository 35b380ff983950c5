// halvo runs that share one robot: halvo-sim serves it on a pty while a
// shell runs halvo several times, so what one run writes, the next reads.
#include <gtest/gtest.h>

#include "halvo_runner.h"

namespace {

demos::RunResult run_under_sim(const std::string& script) {
    demos::RunOptions options;
    options.args = {"--", "sh", "-c", script};
    options.env = {{"HALVO", HALVO_PATH}};
    options.kill_after_ms = 20000;
    return demos::run_program(HALVO_SIM_PATH, options);
}

// The value printed is the one the call delivered, not the variable as it
// was before the call.
TEST(HalvoCliOneRobot, ReadsBackWhatAnEarlierRunWrote) {
    const auto run = run_under_sim(
        "\"$HALVO\" pio-dir-set 0x21 && \"$HALVO\" pio-dir && "
        "\"$HALVO\" counter-set 3 200 && \"$HALVO\" counter 3");
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, "33\n200\n");
}

}  // namespace
