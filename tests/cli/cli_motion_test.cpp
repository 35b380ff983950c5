// halvo scan, goto and move as a user runs them: refused command lines
// (exit 2, nothing opened), then the simulated robot in-process.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <process.h>
// Windows spells the call _getpid, in process.h; the macro lets temp_file below use one name on
// both systems.
#define getpid _getpid
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "file_text.h"
#include "halvo_runner.h"

namespace {

using cli_test::kMissingPort;
using cli_test::run_halvo;

// The fixed front of each usage line. The refusal cases and the help test both compare against it,
// so a change to halvo's global options has to be made here too.
const char kGlobal[] = "halvo [--port DEVICE] [--trace]";

// The usage text expected of each subcommand, spelled out here so that a change in halvo's own
// wording shows as a failure. Any name other than scan, goto and teach falls through to move's
// text, so a new subcommand needs its own branch before the last return.
std::string usage_of(const std::string& command) {
    if (command == "scan") return "scan [--ids FIRST-LAST] [--reply-timeout MS|line]";
    if (command == "goto")
        return "goto ID=POS... [--in MS] [--profile linear|minjerk|eased|spline] [--robot FILE] "
               "[--too-fast stretch|refuse] [--reply-timeout MS|line] [--on-missing skip|stop]";
    if (command == "teach")
        return "teach FILE --ids ID,...|--joints NAME,... [--robot FILE] [--for MS] [--every MS] "
               "[--rate HZ] [--profile spline|linear|minjerk|eased] [--hold]";
    return "move FILE [--rate HZ] [--csv OUT] [--robot FILE] [--too-fast stretch|refuse] "
           "[--repeat N] [--loop] [--speed X] [--reverse] [--soft-start] [--reply-timeout MS|line] "
           "[--on-missing skip|stop]";
}

// Builds the whole stderr of a refused subcommand: the problem, the usage line, the hint. For
// example refusal("move", "missing FILE") starts with "halvo move: missing FILE" and then "usage:
// halvo [--port DEVICE] [--trace] move FILE". It is compared for equality, so the newlines count
// as well.
std::string refusal(const std::string& command, const std::string& problem) {
    return "halvo " + command + ": " + problem + "\nusage: " + kGlobal + " " + usage_of(command) +
           "\nTry 'halvo " + command + " --help'.\n";
}

// A file in the temporary folder, written with text; the process ID keeps
// runs side by side apart.
std::string temp_file(const std::string& name, const std::string& text) {
    // Within one process only name tells the files apart, so each test needs names of its own.
    // TempDir() already ends in a separator.
    const std::string path =
        ::testing::TempDir() + "halvo_motion_" + std::to_string(getpid()) + "_" + name;
    // Binary mode keeps "\n" a single byte on Windows too. The stream is a temporary, closed at
    // the end of this statement, so the file is complete before halvo is started on it. Removing
    // it is left to the caller.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Splits at "\n"; a newline at the very end adds no empty line, so "a\nb\n" gives two lines and ""
// gives none. The line counts checked below rest on this.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// One command line that must be refused, with the complaint expected. The --port in front is added
// by the test, not by the rows.
struct BadLine {
    std::vector<std::string> args;
    std::string command;  // "" for halvo's own refusal
    // Only the words of the complaint: the "halvo goto: " before it and the usage after it are
    // added when the expected text is built.
    std::string problem;
};

// Many rows sit just past a limit: 3499 under the lowest position 3500, ID 32 over 31, 600001 ms,
// 1001 Hz, 10001 ms. The row's index is part of its test's name, so a row put in the middle
// renames those after it; add at the end to keep names steady.
const BadLine kBadLines[] = {
    {{"goto"}, "goto", "missing ID=POS"},
    {{"goto", "--in", "500"}, "goto", "missing ID=POS"},
    // Without --in a goto takes the shortest time the limits allow; a joint
    // name needs --robot.
    {{"goto", "left_elbow=5"}, "goto", "'left_elbow=5' is not ID=POS (ID 0-31, POS 3500-11500)"},
    {{"goto", "6=8000", "--too-fast", "slow"},
     "goto",
     "--too-fast: 'slow' is not stretch or refuse"},
    {{"goto", "6=8000", "--robot"}, "goto", "--robot needs a robot description file"},
    {{"move", "a.pose", "--repeat", "0"}, "move", "--repeat: '0' is not a count from 1 to 1000000"},
    {{"move", "a.pose", "--speed", "200"},
     "move",
     "--speed: '200' is not a factor from 0.01 to 100"},
    {{"move", "a.pose", "--loop=1"}, "move", "--loop takes no value"},
    {{"teach"}, "teach", "missing FILE (the pose file to write)"},
    {{"teach", "out.pose"}, "teach", "missing --ids or --joints: which servos to teach"},
    {{"teach", "out.pose", "--ids", "3,3"},
     "teach",
     "--ids: '3,3' is not a list of distinct IDs 0-31"},
    {{"teach", "out.pose", "--joints", "left_elbow"}, "teach", "--joints needs --robot FILE"},
    {{"teach", "out.pose", "--ids", "3", "--profile", "step"},
     "teach",
     "--profile: 'step' is not linear, minjerk, eased or spline"},
    {{"goto", "6=8000", "--in"}, "goto", "--in needs MS"},
    {{"goto", "6=8000", "--in="}, "goto", "--in needs MS"},
    {{"goto", "6=8000", "--in", "0"},
     "goto",
     "--in: '0' is not a time in ms above 0, at most 600000"},
    {{"goto", "6=8000", "--in", "-5"},
     "goto",
     "--in: '-5' is not a time in ms above 0, at most 600000"},
    {{"goto", "6=8000", "--in", "1e3"},
     "goto",
     "--in: '1e3' is not a time in ms above 0, at most 600000"},
    {{"goto", "6=8000", "--in", "600001"},
     "goto",
     "--in: '600001' is not a time in ms above 0, at most 600000"},
    {{"goto", "6=99999", "--in", "500"},
     "goto",
     "'6=99999' is not ID=POS (ID 0-31, POS 3500-11500)"},
    {{"goto", "6=3499", "--in", "500"}, "goto", "'6=3499' is not ID=POS (ID 0-31, POS 3500-11500)"},
    {{"goto", "32=8000", "--in", "500"},
     "goto",
     "'32=8000' is not ID=POS (ID 0-31, POS 3500-11500)"},
    {{"goto", "6", "--in", "500"}, "goto", "'6' is not ID=POS (ID 0-31, POS 3500-11500)"},
    {{"goto", "=8000", "--in", "500"}, "goto", "'=8000' is not ID=POS (ID 0-31, POS 3500-11500)"},
    {{"goto", "6=8000", "6=7000", "--in", "500"}, "goto", "servo 6 is named twice"},
    {{"goto", "6=8000", "--in", "500", "--profile", "cubic"},
     "goto",
     "--profile: 'cubic' is not linear, minjerk, eased or spline"},
    {{"goto", "6=8000", "--in", "500", "--profile", "step"},
     "goto",
     "--profile: 'step' is not linear, minjerk, eased or spline"},
    {{"goto", "6=8000", "--in", "500", "--profile"},
     "goto",
     "--profile needs linear, minjerk, eased or spline"},
    {{"goto", "6=8000", "--in", "500", "--rate", "50"}, "goto", "unknown option '--rate'"},
    {{"goto", "--", "6=8000", "--in", "500"},
     "goto",
     "'--in' is not ID=POS (ID 0-31, POS 3500-11500)"},
    {{"move"}, "move", "missing FILE"},
    {{"move", "a.pose", "b.pose"}, "move", "unexpected argument 'b.pose'"},
    {{"move", "a.pose", "--rate", "0"},
     "move",
     "--rate: '0' is not a rate in Hz above 0, at most 1000"},
    {{"move", "a.pose", "--rate", "1001"},
     "move",
     "--rate: '1001' is not a rate in Hz above 0, at most 1000"},
    {{"move", "a.pose", "--rate", "fast"},
     "move",
     "--rate: 'fast' is not a rate in Hz above 0, at most 1000"},
    {{"move", "a.pose", "--csv"}, "move", "--csv needs a file name (or - for standard output)"},
    {{"move", "a.pose", "--in", "5"}, "move", "unknown option '--in'"},
    {{"scan", "now"}, "scan", "unexpected argument 'now'"},
    {{"scan", "--ids", "5-3"}, "scan", "--ids: '5-3' is not FIRST-LAST within 0-31"},
    {{"scan", "--ids", "0-32"}, "scan", "--ids: '0-32' is not FIRST-LAST within 0-31"},
    {{"scan", "--ids", "7"}, "scan", "--ids: '7' is not FIRST-LAST within 0-31"},
    {{"scan", "--reply-timeout", "0"},
     "scan",
     "--reply-timeout: '0' is not 'line' or a time in ms above 0, at most 10000"},
    {{"scan", "--reply-timeout", "-5"},
     "scan",
     "--reply-timeout: '-5' is not 'line' or a time in ms above 0, at most 10000"},
    {{"scan", "--reply-timeout=10001"},
     "scan",
     "--reply-timeout: '10001' is not 'line' or a time in ms above 0, at most 10000"},
    {{"scan", "--reply-timeout"}, "scan", "--reply-timeout needs MS or line"},
    {{"scan", "--on-missing", "stop"}, "scan", "unknown option '--on-missing'"},
    {{"goto", "6=8000", "--in", "500", "--on-missing", "wait"},
     "goto",
     "--on-missing: 'wait' is not skip or stop"},
    {{"move", "a.pose", "--reply-timeout", "soon"},
     "move",
     "--reply-timeout: 'soon' is not 'line' or a time in ms above 0, at most 10000"},
    {{"move", "a.pose", "--on-missing"}, "move", "--on-missing needs skip or stop"},
    // The other subcommands still refuse options they do not take.
    {{"ics-pos", "6", "7500", "--in", "5"}, "", "unknown option '--in'"},
    {{"--rate", "5", "options"}, "", "unknown option '--rate'"},
};

class HalvoMotionRefusal : public ::testing::TestWithParam<BadLine> {};

// Status, stdout and stderr are each compared whole, so one extra line anywhere fails the case.
TEST_P(HalvoMotionRefusal, NamesTheProblemAndOpensNothing) {
    const BadLine& c = GetParam();
    // The port goes first, as a global option before the subcommand. Were it opened before the
    // arguments are judged, the complaint about it would land in stderr and break the exact match
    // below.
    std::vector<std::string> args{"--port", kMissingPort};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = run_halvo(args);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "");
    // An empty command means that halvo itself refuses, without a usage line: {"--rate", "5",
    // "options"} expects "halvo: unknown option '--rate'" and then "Try 'halvo --help'."
    const std::string expected = c.command.empty()
                                     ? "halvo: " + c.problem + "\nTry 'halvo --help'.\n"
                                     : refusal(c.command, c.problem);
    EXPECT_EQ(r.err, expected) << "no line of the board layer: the port stayed shut";
}

// Shows the command line when a case fails.
void PrintTo(const BadLine& c, std::ostream* out) {
    // GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the same
    // namespace as BadLine.
    for (const std::string& arg : c.args) *out << arg << ' ';
}

INSTANTIATE_TEST_SUITE_P(BadLines, HalvoMotionRefusal, ::testing::ValuesIn(kBadLines),
                         [](const ::testing::TestParamInfo<BadLine>& info) {
                             // Test names must be unique and made of letters, digits and
                             // underscores. Rows share their commands, so the index is added: the
                             // first row is goto_0. Rows with an empty command are named after
                             // halvo.
                             const std::string& c = info.param.command;
                             return (c.empty() ? std::string("halvo") : c) + "_" +
                                    std::to_string(info.index);
                         });

TEST(HalvoMotionHelp, EachMotionSubcommandExplainsItselfAndTheProgramListsThem) {
    const auto program = run_halvo({"--help"});
    for (const char* name : {"scan", "goto", "move"}) {
        // The line break and two blanks in front, and the blank behind, make this match an entry
        // of the command list and not the same word in running text.
        EXPECT_NE(program.out.find("\n  " + std::string(name) + " "), std::string::npos) << name;
        // Help is asked for with the port that cannot be opened: it must succeed with an empty
        // stderr all the same.
        const auto r = run_halvo({"--port", kMissingPort, name, "--help"});
        EXPECT_EQ(r.exit_status, 0) << name;
        EXPECT_EQ(r.err, "") << name;
        // rfind with position 0 looks only at the start of the text, so this says that the help
        // begins with the very usage line the refusals print.
        EXPECT_EQ(r.out.rfind(std::string("usage: ") + kGlobal + " " + usage_of(name) + "\n", 0),
                  0u)
            << r.out;
        EXPECT_NE(r.out.find("Ctrl-C"), std::string::npos) << name;
    }
    EXPECT_NE(program.out.find("128+N"), std::string::npos) << "the signal status is documented";
}

// A pose file or CSV file that cannot serve: named, and nothing moves.
TEST(HalvoMove, ARefusedFileMovesNothing) {
    // The header names one servo, but the row gives two positions, 7500 and 7600. The row is the
    // file's third line, hence the ":3: " expected below.
    const std::string bad = temp_file("bad.pose", "halvo-pose 1\nms profile 1\n0 step 7500 7600\n");
    auto r = run_halvo({"--port", kMissingPort, "move", bad});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("halvo move: " + bad + ":3: ", 0), 0u) << r.err;
    // A single line: a bad file gets no usage text, unlike a bad command line, and there is no
    // word about the port either.
    EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;

    const std::string good = temp_file("good.pose", "halvo-pose 1\nms profile 1\n0 step 7500\n");
    // The pose file is sound here, so the CSV path is what gets refused. The exact stderr below
    // shows that it is tried before the missing port can be complained of.
    r = run_halvo({"--port", kMissingPort, "move", good, "--csv", "/nonexistent/dir/out.csv"});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.err,
              "halvo move: --csv: cannot write '/nonexistent/dir/out.csv': No such file or "
              "directory\n");
    std::remove(bad.c_str());
    std::remove(good.c_str());
}

// The servo list mixes a range with single IDs and leaves gaps, so a scan that stops at the first
// silent ID, or lists one that is not there, fails.
TEST(HalvoMotionSim, ScanListsExactlyTheSimulatedServos) {
    const auto r = run_halvo({"--port", "sim:servos=1-5,8,30", "scan"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto lines = lines_of(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "id position stretch speed current");
    std::vector<int> ids;
    // Starts at 1 to pass over the header. atoi skips the blanks that pad the ID and stops after
    // it, so " 1     7500" gives 1.
    for (std::size_t i = 1; i < lines.size(); ++i) ids.push_back(std::atoi(lines[i].c_str()));
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4, 5, 8, 30}));
    EXPECT_EQ(lines[1], " 1     7500      60   100       2") << "a servo as it powers up";

    // The range asked for begins right after the last simulated servo. Finding nothing is status
    // 1, apart from the 2 of a bad command line, and not even the header is printed.
    const auto none = run_halvo({"--port", "sim:servos=1-3", "scan", "--ids", "4-31"});
    EXPECT_EQ(none.exit_status, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "halvo scan: no servo answered on IDs 4-31\n");
}

// Slow enough for the model's servos (speed 100: 25 units a ms), so each
// reports its target within the last frame's travel. The last report is
// taken as the last frame goes out, one frame behind it: at the linear
// profile's 10 units a ms, a host that holds the program back 15 ms before
// that frame leaves it 150 units short. (The pty test below reads each
// target back exactly once the motion is over.)
TEST(HalvoMotionSim, GotoBringsEveryServoToItsTarget) {
    for (const char* profile : {"linear", "minjerk", "eased"}) {
        const auto r = run_halvo({"--port", "sim:servos=1-3", "goto", "1=9000", "2=6000", "3=7500",
                                  "--in", "300", "--profile", profile});
        EXPECT_EQ(r.exit_status, 0) << profile << ": " << r.err;
        EXPECT_EQ(r.err, "") << profile;
        const auto lines = lines_of(r.out);
        ASSERT_EQ(lines.size(), 3u) << r.out;
        // In the order of the IDs on the command line. Servo 3's target is the 7500 at which a
        // simulated servo powers up, so it is the one told to stay where it is.
        const int targets[] = {9000, 6000, 7500};
        for (int i = 0; i < 3; ++i) {
            int id = 0;
            int pos = 0;
            ASSERT_EQ(std::sscanf(lines[i].c_str(), "%d=%d", &id, &pos), 2) << lines[i];
            EXPECT_EQ(id, i + 1);
            // The tolerance is a tenth of the way servos 1 and 2 have to go (1500 units from
            // 7500), so either of them left standing still would fail.
            EXPECT_NEAR(pos, targets[i], 150) << profile << " servo " << id;
        }
    }
}

TEST(HalvoMotionSim, AServoThatDoesNotAnswerIsNamedAndFails) {
    // Only servo 1 exists. The one that answers is still reported on stdout, while the missing one
    // is named on stderr and turns the status to 1.
    const auto r = run_halvo({"--port", "sim:servos=1", "goto", "1=8000", "2=8000", "--in", "100"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "halvo goto: servo 2 did not answer\n");
    EXPECT_EQ(r.out.rfind("1=", 0), 0u) << "servo 1 moved: " << r.out;
}

// The lines users have, in the simulator, against each motion command:
// the scan lists exactly the servos on the line, goto and move report each
// of them, and the status is honest. Damaged and late replies are named on
// stderr; a line on which nothing answers whole fails every command.
struct LineKind {
    // Also the test's name and part of a temporary file's name, so letters and digits only, and
    // different in each row.
    const char* name;
    const char* options;  // sim: options before the servos
    // Chooses which outcome the three tests below expect; false means that every one of them must
    // end with status 1.
    bool answers;         // every servo answers whole at times
};

// Each row runs through scan, goto and move. The options are joined to the servo list by port(),
// so they carry no colon at either end.
const LineKind kLineKinds[] = {
    {"Plain", "", true},
    {"LateReplies", "delay=16", true},
    {"Usb1ms", "usb=1", true},
    {"Usb16ms", "usb=16", true},
    {"Network20ms", "rtt=20:jitter=2", true},
    {"Noise", "noise=3", true},
    // The line stops for 300 ms in the middle of the scan, then delivers
    // all it held.
    {"Outage", "outage=300:outage-after=20", true},
    {"EveryReplyShort", "cut=1", false},
    {"NoServos", "silent", false},
};

class HalvoOnLineKind : public ::testing::TestWithParam<LineKind> {
protected:
    // "usb=1" gives "sim:usb=1:servos=1,3,5". The plain line has no options and gives
    // "sim::servos=1,3,5", so the simulator has to accept an empty option.
    std::string port() const { return std::string("sim:") + GetParam().options + ":servos=1,3,5"; }
};

void PrintTo(const LineKind& kind, std::ostream* out) { *out << kind.name; }

// Reads the ID off a scan row (" 1     7500") as well as off a goto report ("1=8000"). A line that
// starts with no number yields 0, so stray text on stdout shows up as an extra ID and fails the
// comparison.
std::vector<int> first_numbers(const std::vector<std::string>& lines) {
    std::vector<int> ids;
    for (const std::string& line : lines) ids.push_back(std::atoi(line.c_str()));
    return ids;
}

TEST_P(HalvoOnLineKind, ScanListsExactlyTheServosOnIt) {
    const auto r = run_halvo({"--port", port(), "scan"});
    if (!GetParam().answers) {
        EXPECT_EQ(r.exit_status, 1) << r.err;
        EXPECT_EQ(r.out, "");
        // Searched for, not compared whole: on a line with damaged replies stderr names those
        // first, as DamagedRepliesAreNamedAndNotListed shows.
        EXPECT_NE(r.err.find("halvo scan: no servo answered on IDs 0-31\n"), std::string::npos)
            << r.err;
        return;
    }
    EXPECT_EQ(r.exit_status, 0) << r.err;
    auto lines = lines_of(r.out);
    ASSERT_FALSE(lines.empty()) << r.err;
    // The header would count as ID 0. The check above comes first because erasing from an empty
    // vector is undefined.
    lines.erase(lines.begin());
    EXPECT_EQ(first_numbers(lines), (std::vector<int>{1, 3, 5})) << r.out << r.err;
}

TEST_P(HalvoOnLineKind, GotoReportsEachServoAndAnHonestStatus) {
    const auto r =
        run_halvo({"--port", port(), "goto", "1=8000", "3=7000", "5=7500", "--in", "200"});
    if (!GetParam().answers) {
        EXPECT_EQ(r.exit_status, 1) << r.err;
        EXPECT_EQ(r.out, "");
        return;
    }
    EXPECT_EQ(r.exit_status, 0) << r.err;
    // Only the IDs are compared, not the positions: on a late or noisy line what matters here is
    // that each servo is reported once and in order.
    EXPECT_EQ(first_numbers(lines_of(r.out)), (std::vector<int>{1, 3, 5})) << r.out << r.err;
}

TEST_P(HalvoOnLineKind, MoveFailsWhenNoServoAnsweredWhole) {
    // The kind's name is in the file's name because the cases of this suite may run at the same
    // time.
    const std::string pose = temp_file(std::string(GetParam().name) + ".pose",
                                       "halvo-pose 1\nms profile 1 3 5\n0 step 7500 7500 7500\n"
                                       "200 linear 8000 7000 7500\n");
    const auto r = run_halvo({"--port", port(), "move", pose});
    std::remove(pose.c_str());
    // Expected for every kind of line, silent ones included: the motion is played to its end and
    // summed up, and only then does the lack of answers make the status 1.
    EXPECT_NE(r.out.find(" frames over "), std::string::npos) << r.out;
    if (GetParam().answers) {
        EXPECT_EQ(r.exit_status, 0) << r.err;
        return;
    }
    EXPECT_EQ(r.exit_status, 1) << r.out;
    EXPECT_NE(r.err.find("halvo move: no servo "), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Kinds, HalvoOnLineKind, ::testing::ValuesIn(kLineKinds),
                         [](const ::testing::TestParamInfo<LineKind>& info) {
                             return std::string(info.param.name);
                         });

// Every reply short: each servo is named, and so are the damaged replies.
TEST(HalvoMotionSim, DamagedRepliesAreNamedAndNotListed) {
    // The range takes in IDs 0, 2 and 4, where there is no servo. They are not named, while 1 and
    // 3, heard but never whole, are. Stderr is compared whole, so the order of its three lines
    // counts too.
    const auto scan = run_halvo({"--port", "sim:cut=1:servos=1,3", "scan", "--ids", "0-4"});
    EXPECT_EQ(scan.exit_status, 1);
    EXPECT_EQ(scan.err,
              "halvo scan: 6 damaged replies\n"
              "halvo scan: servos 1, 3 answered, but never with a whole reply: not listed\n"
              "halvo scan: no servo answered on IDs 0-4\n");
}

// Ends at 300 ms with servos 1 to 3 at 7500, 7000 and 7500; the checks on the duration and on the
// last CSV row use these numbers. The '-' leaves servo 2 without a position at 150 ms.
const char kWave[] =
    "halvo-pose 1\n"
    "# three servos: out, back\n"
    "ms profile 1 2 3\n"
    "0 step 7500 7500 7500\n"
    "150 minjerk 8500 - 6500\n"
    "300 linear 7500 7000 7500\n";

TEST(HalvoMove, PlaysAPoseFileAndWritesWhatWasSentAndHeard) {
    const std::string pose = temp_file("wave.pose", kWave);
    // Made empty beforehand, so whatever rows are read back were written by halvo.
    const std::string csv = temp_file("wave.csv", "");
    const auto r = run_halvo({"--port", "sim:servos=1-3", "move", pose, "--csv", csv});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    unsigned frames = 0;
    double seconds = 0;
    ASSERT_EQ(
        std::sscanf(r.out.c_str(), "%u frames over %lf s for 3 servos, 0 late", &frames, &seconds),
        2)
        << r.out;
    EXPECT_GE(seconds, 0.3) << "the last frame is the last keyframe's";
    // Room for a slow host above the 0.3 s of the motion, yet low enough to catch one that runs on
    // after its last keyframe.
    EXPECT_LT(seconds, 1.0);
    const auto rows = lines_of(file_text(csv));
    // One row for each frame reported in the summary, and the header.
    ASSERT_EQ(rows.size(), frames + 1);
    EXPECT_EQ(rows[0], "t_ms,deadline_ms,cmd_1,rep_1,cmd_2,rep_2,cmd_3,rep_3");
    // The commas on both sides make the number match a whole field, not a part of a longer one.
    EXPECT_NE(rows.back().find(",7500,"), std::string::npos) << "ends at the last keyframe";
    EXPECT_NE(rows.back().find(",7000,"), std::string::npos) << rows.back();

    // At a fixed rate: back to back on the in-process robot a motion makes
    // some hundred thousand frames, whose CSV takes wine's pipe many seconds.
    const auto to_stdout =
        run_halvo({"--port", "sim:servos=1-3", "move", pose, "--rate", "100", "--csv", "-"});
    EXPECT_EQ(to_stdout.exit_status, 0) << to_stdout.err;
    // Just the header is compared: this run has a fixed rate and the first had none, so their
    // frame counts differ.
    EXPECT_EQ(lines_of(to_stdout.out)[0], rows[0]) << "the CSV on stdout";
    EXPECT_NE(to_stdout.err.find(" frames over "), std::string::npos) << "the summary on stderr";
    std::remove(pose.c_str());
    std::remove(csv.c_str());
}

#ifndef _WIN32
// Windows has no signals: there the console's Ctrl-C handler calls the same
// stop, and wine cannot send a console event to a program the runner
// started without a console, so this runs on POSIX only.
// A long motion on the paced line, stopped by SIGTERM (the runner) and by
// Ctrl-C's SIGINT (a shell): within a frame, with 128 + the signal.
TEST(HalvoMove, ASignalStopsTheMotionWithinAFrame) {
    // Ten seconds long, so that a stop after one second is far from the natural end and the time
    // limits below can tell the two apart.
    const std::string pose =
        temp_file("long.pose",
                  "halvo-pose 1\nms profile 1 2 3 4\n0 step 7500 7500 7500 7500\n"
                  "10000 linear 9000 9000 6000 6000\n");
    const std::string csv = temp_file("long.csv", "");
    demos::RunOptions options;
    options.args = {"--port", "sim:pace:servos=1-4", "move", pose, "--csv", csv};
    options.stop_after_ms = 1000;  // well after halvo has set its handler, on a busy host too
    // Longer than the whole motion: a halvo that ignored the signal would finish by itself and
    // fail on status and time, and one that hangs is still ended.
    options.kill_after_ms = 20000;
    const auto term = demos::run_program(HALVO_PATH, options);
    EXPECT_EQ(term.exit_status, 128 + 15) << term.err;
    EXPECT_NE(term.err.find("halvo move: stopped by signal 15; every servo holds the position it "
                            "was sent last\n"),
              std::string::npos)
        << term.err;
    EXPECT_LT(term.elapsed_ms, 4000) << "it stops at once, not at the motion's end";
    const auto rows = lines_of(file_text(csv));
    // The header and at least one frame: the CSV has to be written out on the way a signal ends
    // the motion too.
    ASSERT_GE(rows.size(), 2u) << "what was played up to the stop is written";
    // atof stops at the first comma, so this is t_ms. The stop comes at about 1000 ms; 3000 leaves
    // room for a busy host and is still well short of 10000.
    EXPECT_LT(std::atof(rows.back().c_str()), 3000) << rows.back();

    // A shell without job control starts a '&' command with SIGINT ignored. Halvo must therefore
    // set its own handler whatever it inherited, or the kill -INT would do nothing and the motion
    // would run to its end.
    demos::RunOptions shell;
    shell.args = {"-c",
                  "\"$HALVO\" --port sim:pace:servos=1-4 move \"$POSE\" & pid=$!; sleep 1; "
                  "kill -INT $pid; wait $pid; echo status $?"};
    // The paths go in as variables, quoted in the script, so blanks in them do not split the
    // command.
    shell.env = {{"HALVO", HALVO_PATH}, {"POSE", pose}};
    shell.kill_after_ms = 20000;
    const auto interrupted = demos::run_program("/bin/sh", shell);
    // The script's last command is echo, so the shell's own status says nothing of halvo; its
    // status is read from the output instead: 130 is 128 + 2, SIGINT.
    EXPECT_NE(interrupted.out.find("status 130\n"), std::string::npos) << interrupted.out;
    EXPECT_NE(interrupted.err.find("halvo move: stopped by signal 2;"), std::string::npos)
        << interrupted.err;
    // Counts the script's one-second sleep as well, and is still less than half of the motion.
    EXPECT_LT(interrupted.elapsed_ms, 4500);
    std::remove(pose.c_str());
    std::remove(csv.c_str());
}
#endif

}  // namespace
