// The files halvo-sim writes stay its own: the command it runs does not
// inherit them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "run_program.h"
#include "temp_trace.h"

namespace {

TEST(HalvoSimFiles, TheRecordFileIsNotInheritedByTheCommand) {
    const TempTrace record("record");
    const std::string& name = record.path();
    demos::RunOptions options;
    // The command lists the files its shell has open.
    options.args = {"--record", name, "--",
                    "/bin/sh",  "-c", "for f in /proc/$$/fd/*; do readlink \"$f\"; done"};
    options.kill_after_ms = 20000;
    const demos::RunResult run = demos::run_program(HALVO_SIM_PATH, options);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_THAT(run.out, testing::HasSubstr("pipe:")) << "the listing ran: its stdout is a pipe";
    EXPECT_THAT(run.out, testing::Not(testing::HasSubstr(name)));
}

}  // namespace
