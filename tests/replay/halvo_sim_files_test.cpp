// The files halvo-sim writes stay its own: the command it runs does not
// inherit them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "run_program.h"

namespace {

TEST(HalvoSimFiles, TheRecordFileIsNotInheritedByTheCommand) {
    char name[] = "/tmp/halvo_sim_record_XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    demos::RunOptions options;
    // The command lists the files its shell has open.
    options.args = {"--record", name, "--",
                    "/bin/sh",  "-c", "for f in /proc/$$/fd/*; do readlink \"$f\"; done"};
    options.kill_after_ms = 20000;
    const demos::RunResult run = demos::run_program(HALVO_SIM_PATH, options);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_THAT(run.out, testing::HasSubstr("pipe:")) << "the listing ran: its stdout is a pipe";
    EXPECT_THAT(run.out, testing::Not(testing::HasSubstr(name)));
    std::remove(name);
}

}  // namespace
