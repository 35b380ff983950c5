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

// The motion subcommands through the real termios path: the scan finds
// exactly the servos halvo-sim carries, and after a goto each servo, asked
// by a later run, stands at its target.
TEST(HalvoCliOneRobot, GotoLeavesEveryServoAtItsTarget) {
    demos::RunOptions options;
    options.args = {"--servos",
                    "1-4,9",
                    "--",
                    "sh",
                    "-c",
                    "\"$HALVO\" scan | cut -c1-2 | tr -d ' ' | tr '\\n' ' ' && echo && "
                    "\"$HALVO\" goto 1=9000 2=6000 3=8000 4=7000 9=11500 --in 400 >/dev/null && "
                    "for id in 1 2 3 4 9; do \"$HALVO\" ics-hold $id; done"};
    options.env = {{"HALVO", HALVO_PATH}};
    options.kill_after_ms = 20000;
    const auto run = demos::run_program(HALVO_SIM_PATH, options);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, "id 1 2 3 4 9 \n9000\n6000\n8000\n7000\n11500\n");
}

// Replies 16 ms late over the real termios path: the scan waits for them
// instead of crediting each to the next ID.
TEST(HalvoCliOneRobot, LateRepliesAreCreditedToTheirOwnServos) {
    demos::RunOptions options;
    options.args = {"--delay=16", "--servos=1,3,5",
                    "--",         "sh",
                    "-c",         "\"$HALVO\" scan | cut -c1-2 | tr -d ' ' | tr '\\n' ' '"};
    options.env = {{"HALVO", HALVO_PATH}};
    options.kill_after_ms = 20000;
    const auto run = demos::run_program(HALVO_SIM_PATH, options);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, "id 1 3 5 ") << run.err;
}

}  // namespace
