// The spy's lines, driven through the hooks the board calls use.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "trace/replay_trace.h"
#include "trace/spy.h"
#include "trace/trace_format.h"
#include "trace_file.h"

namespace {

using Bytes = std::vector<unsigned char>;

// One value for each hook call a table case can make, with the outcome folded in: the refused_
// values pass false as the hook's last argument, and timeout and lost are the two arguments of
// read_failed. A new value needs its own branch in run(), since the switch there has no default
// and would skip it silently.
enum class Op {
    send,
    refused_send,
    read,
    wait,  // polls that found nothing
    flush_rx,
    flush_tx,
    refused_flush_rx,
    configure,
    refused_configure,
    timeout,
    lost
};

// The bytes matter to send, refused_send and read only; run() ignores them for the other
// operations, so the table leaves them empty there.
struct Step {
    Op op;
    Bytes bytes;
};

// The name becomes part of the gtest test name, so it must be unique in the table and hold only
// letters, digits and underscores.
struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> events;  // between "open  dev" and "close"
};

// Turns one step into hook calls. A read step calls the hook once per byte, as a reader taking
// bytes singly would, so gathering them into one line is left to the spy and is what the cases
// test.
void run(const Step& step) {
    namespace spy = ostrelio::spy;
    // Used by refused_configure only: changing parity and stop bits from the defaults makes its
    // line read 8N2 where the accepted configure, with default settings, reads 8E1. The two lines
    // thus differ in more than the failure mark.
    ostrelio::LineSettings settings;
    settings.parity = 'N';
    settings.stop_bits = 2;
    switch (step.op) {
        case Op::send: spy::sent(step.bytes.data(), step.bytes.size(), true); break;
        case Op::refused_send: spy::sent(step.bytes.data(), step.bytes.size(), false); break;
        case Op::read:
            for (unsigned char b : step.bytes) spy::read(b);
            break;
        case Op::wait: spy::empty_poll(); break;
        case Op::flush_rx: spy::flushed("rx", true); break;
        case Op::flush_tx: spy::flushed("tx", true); break;
        case Op::refused_flush_rx: spy::flushed("rx", false); break;
        case Op::configure: spy::configured(ostrelio::LineSettings(), true); break;
        case Op::refused_configure: spy::configured(settings, false); break;
        case Op::timeout: spy::read_failed(false); break;
        case Op::lost: spy::read_failed(true); break;
    }
}

// The cases pin how received bytes are divided into echo and reply: an accepted send adds its
// length to the echo owed, and reads pay that off before anything counts as recv. In
// SendBetweenReadsSplitsTheEcho two bytes are sent and one read, leaving one owed; sending 03
// makes it two, so 02 and 03 are echo and ee is recv. The division goes by count here, not by a
// pause or a marker in the data.
const Case kCases[] = {
    {"AckExchange",
     {{Op::flush_rx, {}},
      {Op::flush_tx, {}},
      {Op::send, {0x04, 0xFE, 0x06, 0x08}},
      {Op::read, {0x04, 0xFE, 0x06, 0x08, 0x04, 0xFE, 0x06, 0x08}}},
     {"flush rx", "flush tx", "send  04 fe 06 08", "echo  04 fe 06 08", "recv  04 fe 06 08"}},
    {"ShortReplyThenTimeout",
     {{Op::send, {0x01, 0x02}}, {Op::read, {0x01, 0x02, 0xAA}}, {Op::timeout, {}}},
     {"send  01 02", "echo  01 02", "recv  aa", "timeout"}},
    {"EchoOwedAddsUpOverSends",
     {{Op::send, {0x01}}, {Op::send, {0x02, 0x03}}, {Op::read, {0x01, 0x02, 0x03, 0xFF}}},
     {"send  01", "send  02 03", "echo  01 02 03", "recv  ff"}},
    {"SendBetweenReadsSplitsTheEcho",
     {{Op::send, {0x01, 0x02}},
      {Op::read, {0x01}},
      {Op::send, {0x03}},
      {Op::read, {0x02, 0x03, 0xEE}}},
     {"send  01 02", "echo  01", "send  03", "echo  02 03", "recv  ee"}},
    {"RefusedSendOwesNoEcho",
     {{Op::refused_send, {0x05}}, {Op::read, {0x05}}},
     {"send  05  (failed)", "recv  05"}},
    {"FlushRxForgetsOwedEcho",
     {{Op::send, {0x01, 0x02}}, {Op::read, {0x01}}, {Op::flush_rx, {}}, {Op::read, {0x02}}},
     {"send  01 02", "echo  01", "flush rx", "recv  02"}},
    {"FlushTxKeepsOwedEcho",
     {{Op::send, {0x01}}, {Op::flush_tx, {}}, {Op::read, {0x01}}},
     {"send  01", "flush tx", "echo  01"}},
    {"LostLine", {{Op::send, {0x01}}, {Op::lost, {}}}, {"send  01", "lost"}},
    {"CloseEndsGatheredLine", {{Op::read, {0xAA, 0xBB}}}, {"recv  aa bb"}},
    {"EveryByteTwoLowerCaseDigits",
     {{Op::send, {0x00, 0x0F, 0x10, 0xAB, 0xFF}}},
     {"send  00 0f 10 ab ff"}},
    {"EmptySendIsNoEvent", {{Op::send, {}}, {Op::read, {0x07}}}, {"recv  07"}},
    {"ConfigShowsSpeedAndFrame",
     {{Op::configure, {}}, {Op::refused_configure, {}}},
     {"config  115200 8E1", "config  115200 8N2  (failed)"}},
    {"RefusedFlushSaysSo", {{Op::refused_flush_rx, {}}}, {"flush rx  (failed)"}},
    // A byte the reader had to wait for starts a new line: the trace shows
    // the pieces a reply came in, each with its own time.
    {"ReplyInPiecesKeepsItsPieces",
     {{Op::send, {0x01}},
      {Op::read, {0x01, 0x0A, 0x0B}},
      {Op::wait, {}},
      {Op::wait, {}},
      {Op::read, {0x0C}}},
     {"send  01", "echo  01", "recv  0a 0b", "recv  0c"}},
};

// gtest finds this by argument-dependent lookup and prints the case's name in a failure, where it
// would otherwise dump the struct's raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SpyFormat : public ::testing::TestWithParam<Case> {};

TEST_P(SpyFormat, WritesEachEventOnItsOwnLine) {
    const Case& c = GetParam();
    TraceFile trace;
    ostrelio::spy::start("dev");
    ASSERT_TRUE(ostrelio::spy::g_active);
    for (const Step& step : c.steps) run(step);
    // Stopping comes before the comparison because bytes still being gathered reach the file only
    // when something ends their line; in CloseEndsGatheredLine that is the stop itself.
    ostrelio::spy::stop();
    EXPECT_FALSE(ostrelio::spy::g_active);

    std::vector<std::string> expected = {"open  dev"};
    expected.insert(expected.end(), c.events.begin(), c.events.end());
    expected.push_back("close");
    EXPECT_EQ(trace.events(), expected);
}

INSTANTIATE_TEST_SUITE_P(Events, SpyFormat, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Gives the raw lines, header and time stamps included, for tests that check what trace.events()
// leaves out. A file that cannot be opened yields an empty vector, so callers assert the size
// before indexing.
std::vector<std::string> file_lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Polls that find nothing and end in something other than a byte are a
// wait the reader gave up; polls that end in a byte were the byte's way
// over the line, and that byte starts a line of its own.
TEST(SpyQuiet, AGivenUpWaitIsOneLineStampedWhereItBegan) {
    TraceFile trace;
    namespace spy = ostrelio::spy;
    spy::start("dev");
    const unsigned char request[] = {0x01, 0x02};
    spy::sent(request, 2, true);
    spy::read(0x01);
    // A single empty poll is enough to split the echo: 01 and 02 were sent together but come out
    // as two echo lines.
    spy::empty_poll();
    spy::read(0x02);
    spy::empty_poll();
    spy::read(0x0A);
    spy::empty_poll();
    spy::empty_poll();
    spy::read(0x0B);
    spy::empty_poll();
    spy::empty_poll();
    spy::flushed("rx", true);
    spy::stop();
    const std::vector<std::string> events = trace.events();
    // The nine are open, send, two echo lines, two recv lines, quiet, flush rx and close. The
    // polls before 0b add no line of their own; only the last two, ended by the flush, become the
    // quiet line.
    ASSERT_EQ(events.size(), 9u);
    EXPECT_EQ(events[1], "send  01 02");
    EXPECT_EQ(events[2], "echo  01");
    EXPECT_EQ(events[3], "echo  02");
    EXPECT_EQ(events[4], "recv  0a");
    EXPECT_EQ(events[5], "recv  0b");
    // The length of the wait depends on the clock, so only its form is matched, with three
    // decimals.
    EXPECT_TRUE(std::regex_match(events[6], std::regex(R"(quiet  for [0-9]+\.[0-9]{3} ms)")))
        << events[6];
    EXPECT_EQ(events[7], "flush rx");
}

TEST(SpyStart, HeaderThenOpenLineStampedZeroInNineColumns) {
    TraceFile trace;
    ostrelio::spy::start("sim:silent");
    ostrelio::spy::stop();
    const std::vector<std::string> lines = file_lines(trace.path());
    // Header, open and close. The close line is not compared because its stamp varies from run to
    // run.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "ostrelio-trace 1");
    EXPECT_EQ(lines[1], "    0.000 ms  open  sim:silent");
}

// A trace is the recording of one run: what an earlier run left in the
// file goes.
TEST(SpyStart, TheFirstOpeningEmptiesTheFile) {
    TraceFile trace;
    // The leftover is itself a well-formed trace, so if it survived it would show up as an extra
    // open event. The temporary stream is closed at the end of this statement, before the spy
    // opens the file.
    std::ofstream(trace.path()) << "ostrelio-trace 1\n    0.000 ms  open  earlier run\n";
    ostrelio::spy::start("this run");
    ostrelio::spy::stop();
    EXPECT_EQ(trace.events(), (std::vector<std::string>{"open  this run", "close"}));
}

// The trace must not leak into the program's children: a child that
// outlives the program would hold the file open, and one that writes to
// an inherited descriptor would corrupt the recording.
TEST(SpyStart, TheFileIsClosedOnExec) {
    TraceFile trace;
    ostrelio::spy::start("dev");
    int trace_fd = -1;
    // The spy does not hand out its descriptor, so it is looked up by name among the process's
    // open ones. The link shows the resolved path, so the match needs trace.path() to be absolute
    // and free of symbolic links.
    for (int fd = 0; fd < 1024; ++fd) {
        char target[512];
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        // readlink writes no terminating zero, so the string is built from the returned length; a
        // number that is not open gives -1 and is passed over.
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == trace.path())
            trace_fd = fd;
    }
    ASSERT_GE(trace_fd, 0) << "the trace file is not open";
    // Must run while the spy is still on: on a closed descriptor fcntl returns -1, which has the
    // FD_CLOEXEC bit set and would pass.
    EXPECT_TRUE(fcntl(trace_fd, F_GETFD) & FD_CLOEXEC);
    ostrelio::spy::stop();
}

TEST(SpyStart, StaysOffWhenTheVariableIsUnsetOrEmpty) {
    // The cast gives both list elements the same type, without which the loop's list could not be
    // deduced.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        if (value) setenv("OSTRELIO_TRACE", value, 1);
        else unsetenv("OSTRELIO_TRACE");
        ostrelio::spy::start("dev");
        EXPECT_FALSE(ostrelio::spy::g_active) << (value ? "empty" : "unset");
        ostrelio::spy::stop();  // harmless when off
    }
    unsetenv("OSTRELIO_TRACE");
}

TEST(SpyStart, UnwritableFileIsNamedAndLeavesTheSpyOff) {
    setenv("OSTRELIO_TRACE", "/nonexistent-dir/trace", 1);
    testing::internal::CaptureStderr();
    ostrelio::spy::start("dev");
    // The directory is missing, so creating the file fails even for root, and the message carries
    // the system's own error text.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ostrelio: OSTRELIO_TRACE: cannot open /nonexistent-dir/trace: "
              "No such file or directory\n");
    EXPECT_FALSE(ostrelio::spy::g_active);
    unsetenv("OSTRELIO_TRACE");
}

TEST(SpyStart, DashWritesToStandardError) {
    setenv("OSTRELIO_TRACE", "-", 1);
    // Capturing has to begin before start, which already writes the header and the open line, and
    // end after stop, so that close is included.
    testing::internal::CaptureStderr();
    ostrelio::spy::start("dev");
    ostrelio::spy::flushed("rx", true);
    ostrelio::spy::stop();
    const std::string err = testing::internal::GetCapturedStderr();
    unsetenv("OSTRELIO_TRACE");
    // The whole output must match, so a second header or a stray message would fail. Only the open
    // line has a fixed stamp; the later ones are matched with variable padding.
    EXPECT_TRUE(std::regex_match(err, std::regex(R"(ostrelio-trace 1\n)"
                                                 R"(    0\.000 ms  open  dev\n)"
                                                 R"( *[0-9]+\.[0-9]{3} ms  flush rx\n)"
                                                 R"( *[0-9]+\.[0-9]{3} ms  close\n)")))
        << err;
}

// Both sessions share one file within the same run. Had the second start emptied it, only the last
// three events would remain.
TEST(SpyStart, EachOpeningAppendsToTheFile) {
    TraceFile trace;
    for (const char* device : {"first", "second"}) {
        ostrelio::spy::start(device);
        ostrelio::spy::flushed("tx", true);
        ostrelio::spy::stop();
    }
    const std::vector<std::string> expected = {"open  first",  "flush tx", "close",
                                               "open  second", "flush tx", "close"};
    EXPECT_EQ(trace.events(), expected);
}

}  // namespace

namespace {

// A flood of bytes without a pause is cut into lines the reader takes
// (each far below its length limit), and the trace replays as recorded.
TEST(SpyStart, ALongStreamGoesOnLinesTheReaderTakes) {
    TraceFile trace;
    // One byte over the limit is the smallest stream that must be cut, leaving a single 5a for the
    // second line in each direction.
    const Bytes sent(ostrelio::trace::kMaxBytesALine + 1, 0x5A);
    ostrelio::spy::start("dev");
    ostrelio::spy::sent(sent.data(), sent.size(), true);
    for (unsigned char b : sent) ostrelio::spy::read(b);
    ostrelio::spy::stop();
    // Read plainly: a line this long is too much for std::regex.
    const std::vector<std::string> lines = file_lines(trace.path());
    // Header, open, two send lines, two echo lines and close.
    ASSERT_EQ(lines.size(), 7u);
    const std::size_t stamp = std::string("    0.000 ms  ").size();
    // After the stamp come six characters for the word and its two spaces, then two digits a byte
    // with a space between bytes: n bytes take 3n - 1, so four would take 11.
    EXPECT_EQ(lines[2].size(), stamp + 6 + 3 * ostrelio::trace::kMaxBytesALine - 1);
    EXPECT_EQ(lines[3].substr(stamp), "send  5a");
    EXPECT_EQ(lines[5].substr(stamp), "echo  5a");
    ostrelio::replay::Recording recording;
    std::string error;
    EXPECT_TRUE(ostrelio::replay::read_recording(trace.path(), &recording, &error)) << error;
}

}  // namespace
