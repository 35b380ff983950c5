// Record once, replay anywhere, as a user does it: each program run against
// the simulated robot with a line fault and OSTRELIO_TRACE set, then run
// again on the trace alone, in-process (OSTRELIO_COM3=replay:FILE) and over
// a pseudo-terminal (halvo-sim --replay FILE). The replayed run prints and
// exits exactly as the recorded one did, and the replay says it matched.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "file_text.h"
#include "run_program.h"
#include "temp_trace.h"

namespace {

// halvo-sim's status for a program that diverged from the replayed trace.
constexpr int kDivergedStatus = 4;

using demos::RunResult;
using Env = std::vector<std::pair<std::string, std::string>>;

struct Program {
    std::string path;
    std::vector<std::string> args;
};

RunResult run(const std::string& path, const std::vector<std::string>& args, const Env& env) {
    demos::RunOptions options;
    options.args = args;
    options.env = env;
    options.kill_after_ms = 30000;
    return demos::run_program(path, options);
}

RunResult run(const Program& p, const Env& env) { return run(p.path, p.args, env); }

// halvo-sim --replay TRACE [MORE] -- PROGRAM ARGS
RunResult run_over_pty(const Program& p, const std::string& trace,
                       const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"--replay", trace};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back("--");
    args.push_back(p.path);
    args.insert(args.end(), p.args.begin(), p.args.end());
    return run(HALVO_SIM_PATH, args, {});
}

using TraceFile = TempTrace;

RunResult record(const Program& p, const std::string& sim_options, const TraceFile& trace) {
    return run(p, {{"OSTRELIO_COM3", "sim:" + sim_options}, {"OSTRELIO_TRACE", trace.path()}});
}

std::string matched(const char* who, const TraceFile& trace) {
    const std::size_t n = trace.requests();
    return std::string(who) + ": replay: " + trace.path() + ": matched to the end (" +
           std::to_string(n) + (n == 1 ? " request" : " requests") + ")\n";
}

struct Recorded {
    const char* name;
    Program program;
    const char* faults;  // simulated robot options while recording
    bool timing;         // replay with the recorded delays
    // Over a pty the recorded hang-up is the pty's hang-up, which lingers
    // so the last reply is not lost: the program's next purge still
    // passes and its request's echo fails instead, a different message
    // for the same failure, at the same place, with the same status.
    bool pty_same_message;
};

const Recorded kRecorded[] = {
    // A drop: the 151st reading's reply never comes.
    {"AdcWatchDrop", {ADC_WATCH_PATH, {}}, "drop=301", false, true},
    // A cut reply: the 30th position is answered one byte short.
    {"ServoSweepCut", {SERVO_SWEEP_PATH, {}}, "cut=30", false, true},
    // A silent stretch: the acknowledge comes after the library gave up.
    {"HalvoSilentStretch", {HALVO_PATH, {"--trace", "analog", "1"}}, "delay=1100", false, true},
    {"HalvoCut", {HALVO_PATH, {"--trace", "ics-pos", "6", "8000"}}, "cut=1", false, true},
    {"HalvoPlayDrop",
     {HALVO_PATH, {"--trace", "play", "1", "2000000"}},
     "motion=120:drop=6",
     false,
     true},
    {"HalvoRawAsItCame",
     {HALVO_PATH, {"--trace", "raw", "5", "0a00200000000000022c"}},
     "",
     false,
     true},
    // A stray byte before a packet, sent in one go: the stream as sent.
    {"HalvoStrayByteBeforeAPacket",
     {HALVO_PATH, {"write", "01", "04", "fe", "06", "08"}},
     "",
     false,
     true},
    {"HalvoHangUp", {HALVO_PATH, {"--trace", "analog", "1"}}, "hangup=3", false, false},
    {"HalvoDelaysWithTiming", {HALVO_PATH, {"--trace", "analog", "1"}}, "delay=30", true, true},
};

void PrintTo(const Recorded& r, std::ostream* os) { *os << r.name; }

class RecordedRun : public ::testing::TestWithParam<Recorded> {};

TEST_P(RecordedRun, ReplaysIdenticallyInProcessAndOverAPty) {
    const Recorded& r = GetParam();
    TraceFile trace(r.name);
    const RunResult recorded = record(r.program, r.faults, trace);
    ASSERT_FALSE(recorded.killed_by_guard);
    ASSERT_GT(trace.requests(), 0u);

    const std::string option = r.timing ? ":timing" : "";
    const RunResult here = run(r.program, {{"OSTRELIO_COM3", "replay:" + trace.path() + option}});
    EXPECT_EQ(here.out, recorded.out);
    EXPECT_EQ(here.err, recorded.err + matched("ostrelio", trace));
    EXPECT_EQ(here.exit_status, recorded.exit_status);

    const RunResult pty =
        run_over_pty(r.program, trace.path(),
                     r.timing ? std::vector<std::string>{"--timing"} : std::vector<std::string>{});
    EXPECT_EQ(pty.out, recorded.out);
    if (r.pty_same_message) EXPECT_EQ(pty.err, recorded.err + matched("halvo-sim", trace));
    else EXPECT_THAT(pty.err, testing::EndsWith(matched("halvo-sim", trace)));
    EXPECT_EQ(pty.exit_status, recorded.exit_status);
}

INSTANTIATE_TEST_SUITE_P(Programs, RecordedRun, ::testing::ValuesIn(kRecorded),
                         [](const auto& info) { return std::string(info.param.name); });

// analog_probe 1 3 recorded: the open (acknowledge, options read), then
// three readings of two requests each.
class Diverging : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        trace_ = new TraceFile("probe");
        const RunResult recorded = record({ANALOG_PROBE_PATH, {"1", "3"}}, "", *trace_);
        ASSERT_EQ(recorded.exit_status, 0) << recorded.out;
    }
    static void TearDownTestSuite() {
        delete trace_;
        trace_ = nullptr;
    }
    // The report as `who` writes it: the file named, "@" in `text` standing
    // for the prefix of each line after the first.
    static std::string report(const std::string& who, std::string text) {
        const std::string prefix = who + ": replay: ";
        for (std::size_t at; (at = text.find('@')) != std::string::npos;)
            text.replace(at, 1, prefix);
        return prefix + trace_->path() + ":" + text;
    }
    static TraceFile* trace_;
};

TraceFile* Diverging::trace_ = nullptr;

const std::string kReadPort1 = "0a 00 20 00 00 00 24 00 02 50";
const std::string kReadPort2 = "0a 00 20 00 00 00 26 00 02 52";

struct Divergent {
    const char* name;
    std::vector<std::string> args;
    int in_process_status;   // the probe's own
    std::string in_process;  // the report in-process, after "FILE:"
    std::string over_pty;    // and over the pty, where the close is not seen
};

// The first reading's first request is request 3 on line 17; request 7,
// the third reading's, is on line 37; the session closes on line 45.
const Divergent kDivergent[] = {
    {"AnotherAnalogPort",
     {"2", "3"},
     1,
     "17: diverged at request 3, byte 7: the program sent other bytes\n"
     "@  recorded: " +
         kReadPort1 + "\n@  program:  " + kReadPort2 + "\n",
     "17: diverged at request 3, byte 7: the program sent other bytes\n"
     "@  recorded: " +
         kReadPort1 + "\n@  program:  " + kReadPort2 + "\n"},
    {"OneCallMore",
     {"1", "4"},
     1,
     "45: diverged at request 9, byte 1: the recording has no more requests\n"
     "@  recorded: (none)\n@  program:  " +
         kReadPort1 + "\n",
     "45: diverged at request 9, byte 1: the recording has no more requests\n"
     "@  recorded: (none)\n@  program:  " +
         kReadPort1 + "\n"},
    {"OneCallFewer",
     {"1", "2"},
     0,
     "37: diverged at request 7, byte 1: the program closed the port\n"
     "@  recorded: " +
         kReadPort1 + "\n@  program:  (none)\n",
     "37: diverged at request 7, byte 1: the program ended\n"
     "@  recorded: " +
         kReadPort1 + "\n@  program:  (none)\n"},
};

void PrintTo(const Divergent& d, std::ostream* os) { *os << d.name; }

class DivergingProgram : public Diverging, public ::testing::WithParamInterface<Divergent> {};

TEST_P(DivergingProgram, IsReportedAtTheRequestWithBothByteStrings) {
    const Divergent& d = GetParam();
    const Program probe{ANALOG_PROBE_PATH, d.args};
    const RunResult here = run(probe, {{"OSTRELIO_COM3", "replay:" + trace_->path()}});
    EXPECT_THAT(here.err, testing::HasSubstr(report("ostrelio", d.in_process)));
    EXPECT_EQ(here.exit_status, d.in_process_status);

    const RunResult pty = run_over_pty(probe, trace_->path());
    EXPECT_THAT(pty.err, testing::HasSubstr(report("halvo-sim", d.over_pty)));
    EXPECT_EQ(pty.exit_status, kDivergedStatus) << "halvo-sim's status says the replay diverged";
    EXPECT_THAT(pty.err, testing::Not(testing::HasSubstr("matched to the end")));
}

INSTANTIATE_TEST_SUITE_P(Probes, DivergingProgram, ::testing::ValuesIn(kDivergent),
                         [](const auto& info) { return std::string(info.param.name); });

// halvo-sim --replay FILE --link PATH until SIGTERM: a client that sends
// what was recorded, and one that does not.
TEST(HalvoSimReplay, ServesALinkUntilStoppedAndTellsHowTheReplayWent) {
    TraceFile trace("link");
    ASSERT_EQ(record({HALVO_PATH, {"analog", "1"}}, "", trace).exit_status, 0);
    const struct {
        const char* port;
        int status;
        std::string err_ends;
    } cases[] = {
        {"1", 0, matched("halvo-sim", trace)},
        {"2", kDivergedStatus, "halvo-sim: replay:   program:  0a 00 20 00 00 00 26 00 02 52\n"},
    };
    for (const auto& c : cases) {
        const TraceFile err("link_err");
        const std::string link = err.path() + ".link";
        const pid_t sim = fork();
        ASSERT_GE(sim, 0);
        if (sim == 0) {
            if (!std::freopen(err.path().c_str(), "w", stderr)) _exit(127);
            execl(HALVO_SIM_PATH, HALVO_SIM_PATH, "--replay", trace.path().c_str(), "--link",
                  link.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int tries = 0; tries < 500 && access(link.c_str(), F_OK) != 0; ++tries) usleep(10000);
        const RunResult client = run(HALVO_PATH, {"analog", c.port}, {{"OSTRELIO_COM3", link}});
        EXPECT_EQ(client.exit_status, c.status == 0 ? 0 : 1) << client.err;
        kill(sim, SIGTERM);
        int status = 0;
        waitpid(sim, &status, 0);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status) << "port " << c.port;
        std::ifstream in(err.path());
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        EXPECT_THAT(text, testing::EndsWith(c.err_ends));
    }
}

// halvo-sim refuses what it cannot serve before it runs anything.
TEST(HalvoSimReplay, RefusesBeforeRunningTheCommand) {
    TraceFile broken("broken");
    std::ofstream(broken.path()) << "ostrelio-trace 1\n    0.000 ms  open  sim\nsend 04\n";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"--replay", "/nonexistent/run.trace", "--", "/bin/echo", "ran"},
         1,
         "halvo-sim: replay: /nonexistent/run.trace: cannot open: No such file or directory\n"},
        {{"--replay", broken.path(), "--", "/bin/echo", "ran"},
         1,
         "halvo-sim: replay: " + broken.path() + ":3: not an event line (\"TIME ms  EVENT\")\n"},
        {{"--replay", broken.path(), "--drop=3", "--", "/bin/echo", "ran"},
         2,
         "halvo-sim: --replay serves the recording; robot and fault options do not apply (try "
         "--help)\n"},
        {{"--timing", "--", "/bin/echo", "ran"},
         2,
         "halvo-sim: --timing goes with --replay FILE (try --help)\n"},
        // An unset variable in a script must not serve the live robot.
        {{"--replay", "", "--", "/bin/echo", "ran"},
         2,
         "halvo-sim: --replay needs a FILE (try --help)\n"},
        {{"--replay=", "--", "/bin/echo", "ran"},
         2,
         "halvo-sim: --replay needs a FILE (try --help)\n"},
        // "--" ends the options; it is no option's value.
        {{"--replay", "--", "/bin/echo", "ran"},
         2,
         "halvo-sim: --replay needs a FILE (try --help)\n"},
        {{"--record", "--", "/bin/echo", "ran"},
         2,
         "halvo-sim: option 'record' needs a value (try --help)\n"},
        {{"--replay", "/dev/zero", "--", "/bin/echo", "ran"},
         1,
         "halvo-sim: replay: /dev/zero: cannot read: not a regular file\n"},
        {{"--\x1b]0;title\x07", "--", "/bin/echo", "ran"},
         2,
         "halvo-sim: unknown option '\\x1b]0;title\\x07' (try --help)\n"},
    };
    for (const auto& c : cases) {
        const RunResult r = run(HALVO_SIM_PATH, c.args, {});
        EXPECT_EQ(r.exit_status, c.status) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "") << "the command did not run";
    }
}

// The command's trace would be written over the one it is served from.
TEST(HalvoSimReplay, RefusesATraceToBeWrittenOverTheOneReplayed) {
    TraceFile trace("self");
    const std::string text = kLinkOpening + "    1.000 ms  close\n";
    std::ofstream(trace.path()) << text;
    const std::string other_name = "/tmp/../tmp/" + trace.path().substr(5);
    const RunResult r = run(HALVO_SIM_PATH, {"--replay", trace.path(), "--", "/bin/echo", "ran"},
                            {{"OSTRELIO_TRACE", other_name}});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "halvo-sim: replay: OSTRELIO_TRACE=" + other_name +
                         " is the trace being replayed; record to another file\n");
    EXPECT_EQ(r.out, "") << "the command did not run";
    std::ifstream in(trace.path());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
}

// The same from the command's own child: the replay holds its trace, and a
// trace writer in any process refuses it, leaving it as it was.
TEST(HalvoSimReplay, ACommandsChildCannotWriteOverTheTraceReplayed) {
    TraceFile trace("child");
    const Program ack{HALVO_PATH, {"ack"}};
    const RunResult recorded = record(ack, "", trace);
    ASSERT_EQ(recorded.exit_status, 0) << recorded.err;
    const std::string text = file_text(trace.path());
    const RunResult r = run(HALVO_SIM_PATH,
                            {"--replay", trace.path(), "--", "/usr/bin/env",
                             "OSTRELIO_TRACE=" + trace.path(), HALVO_PATH, "ack"},
                            {});
    EXPECT_EQ(r.err, "ostrelio: OSTRELIO_TRACE: cannot open " + trace.path() +
                         ": another process is reading it (a trace being replayed); write to "
                         "another file\n" +
                         matched("halvo-sim", trace));
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(file_text(trace.path()), text);
}

TEST(HalvoSimHelp, ThatCannotBeWrittenIsAFailure) {
    demos::RunOptions options;
    options.args = {"--help"};
    options.stdout_path = "/dev/full";
    const RunResult r = demos::run_program(HALVO_SIM_PATH, options);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "halvo-sim: cannot write the help: No space left on device\n");
}

}  // namespace
