// halvo-sim as a program: the signals that stop it, its --link, what it
// does with a client's leftovers, and the command it runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "halvo4.h"
#include "peer.h"
#include "process.h"

namespace e2e {
namespace {

class SimProgram : public ::testing::Test {
protected:
    void TearDown() override { halvo_close(&halvo); }

    // halvo-sim with options on the link in dir; fails the test when it
    // does not come up.
    std::unique_ptr<Process> serve(const std::string& options) {
        auto sim = std::make_unique<Process>(halvo_sim(options, link));
        EXPECT_TRUE(wait_until([&] { return exists(link) || !sim->running(); }));
        EXPECT_TRUE(sim->running()) << sim->error_output();
        return sim;
    }

    TempDir dir;
    const std::string link = dir / "com3";
    HalvoInstance halvo{};
};

TEST_F(SimProgram, EveryStopSignalEndsItAndRemovesTheLink) {
    for (const int stop : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(stop));
        auto sim = serve("");
        sim->signal(stop);
        EXPECT_EQ(sim->wait(), 0);
        EXPECT_FALSE(exists(link));
    }
}

TEST_F(SimProgram, TheLinkGoesAndItEndsAsSoonAsTheRobotHangsUp) {
    auto sim = serve("hangup=2");
    setenv("OSTRELIO_COM3", link.c_str(), 1);
    ASSERT_EQ(halvo_init(&halvo), 0) << halvo.error;  // its two requests
    EXPECT_TRUE(wait_until([&] { return !exists(link); }));
    EXPECT_EQ(sim->wait(std::chrono::seconds(3)), 0) << "a line that hung up serves no one";
}

// What may stand at the link's path, and whether halvo-sim may take it.
struct ExistingPath {
    const char* name;
    void (*make)(const std::string& path);
    bool replaced;
};

void PrintTo(const ExistingPath& c, std::ostream* os) { *os << c.name; }

void stale_pty_link(const std::string& path) {
    ASSERT_EQ(symlink("/dev/pts/999999", path.c_str()), 0);  // a pty long gone
}
void dangling_link_elsewhere(const std::string& path) {
    ASSERT_EQ(symlink("/nonexistent/halvo-e2e-com3", path.c_str()), 0);
}
void regular_file(const std::string& path) { std::ofstream(path) << "keep me\n"; }
void directory(const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0); }

class SimLinkPath : public SimProgram, public ::testing::WithParamInterface<ExistingPath> {};

TEST_P(SimLinkPath, IsReplacedOnlyWhenItIsTheLinkOfAGonePty) {
    const ExistingPath& c = GetParam();
    c.make(link);
    const std::string before = link_target(link);
    Process sim(halvo_sim("", link));
    if (c.replaced) {
        ASSERT_TRUE(wait_until([&] {
            return link_target(link).rfind("/dev/pts/", 0) == 0 && link_target(link) != before;
        })) << sim.error_output();
        setenv("OSTRELIO_COM3", link.c_str(), 1);
        EXPECT_EQ(halvo_init(&halvo), 0) << halvo.error;
        return;
    }
    EXPECT_EQ(sim.wait(), 1);
    EXPECT_EQ(sim.error_output(), "halvo-sim: cannot link " + link +
                                      ": File exists (not a link this simulator would replace)\n");
    EXPECT_EQ(link_target(link), before) << "left as it was";
    EXPECT_TRUE(exists(link));
}

INSTANTIATE_TEST_SUITE_P(Paths, SimLinkPath,
                         ::testing::Values(ExistingPath{"StalePtyLink", stale_pty_link, true},
                                           ExistingPath{"DanglingLinkElsewhere",
                                                        dangling_link_elsewhere, false},
                                           ExistingPath{"RegularFile", regular_file, false},
                                           ExistingPath{"Directory", directory, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimProgram, TheLinkOfASimulatorStillServingIsLeftAlone) {
    auto first = serve("");
    const std::string pty = link_target(link);
    Process second(halvo_sim("", link));
    EXPECT_EQ(second.wait(), 1);
    EXPECT_EQ(second.error_output(), "halvo-sim: cannot link " + link +
                                         ": File exists (it links to " + pty +
                                         ", which is still open)\n");
    EXPECT_EQ(link_target(link), pty);
    setenv("OSTRELIO_COM3", link.c_str(), 1);
    EXPECT_EQ(halvo_init(&halvo), 0) << halvo.error;
}

TEST_F(SimProgram, LinkWithoutAPathIsRefusedClearly) {
    for (const char* arg : {"--link", "--link="}) {
        Process sim(Command{HALVO_SIM_PROGRAM, arg});
        EXPECT_EQ(sim.wait(), 2) << arg;
        EXPECT_EQ(sim.error_output(), "halvo-sim: --link needs a PATH (try --help)\n") << arg;
    }
}

// The command's own handling of SIGTERM is its business, but halvo-sim must
// not wait for it for ever: a second stop signal kills it. (Two signals of
// one kind sent at once may arrive as one, hence two kinds.) The bound is
// shorter than the grace period, so only the second signal can end it.
TEST_F(SimProgram, ACommandThatIgnoresSigtermIsKilledAtTheSecondSignal) {
    const std::string ready = dir / "ready";
    Process sim(Command{HALVO_SIM_PROGRAM, "--", "/bin/sh", "-c",
                        "trap '' TERM; : > '" + ready + "'; exec sleep 60"});
    ASSERT_TRUE(wait_until([&] { return exists(ready); }));
    sim.signal(SIGTERM);
    sim.signal(SIGINT);
    EXPECT_EQ(sim.wait(std::chrono::seconds(3)), 128 + SIGKILL);
}

}  // namespace
}  // namespace e2e
