// Reading a trace back: what a good one holds, and a table of broken ones
// with the one line each is refused with.
#include "trace/replay_trace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>

namespace {

using ostrelio::replay::EventKind;
using ostrelio::replay::Recording;

// Every text is parsed under the fixed name run.trace, so expected messages can spell out their
// whole "run.trace:LINE:" prefix.
bool parse(const std::string& text, Recording* recording, std::string* error) {
    std::istringstream in(text);
    return ostrelio::replay::parse_recording(in, "run.trace", recording, error);
}

TEST(TraceReader, ReadsEveryEventWithItsTimeLineAndBytes) {
    // The text mixes what the reader has to accept: upper and lower case hex, a carriage return
    // before the newline on the echo line, times with three decimals, one or none, a comment and a
    // blank line. The last line opens a second session, whose time may start again at 0 although
    // the session before it ended at 1102.5.
    const std::string text =
        "ostrelio-trace 1\n"
        "    0.000 ms  open  /dev/ttyUSB0\n"
        "    0.010 ms  config  115200 8E1\n"
        "    0.011 ms  config  9600 7O2  (failed)\n"
        "# a comment, and a blank line\n"
        "\n"
        "    0.021 ms  flush rx\n"
        "    0.024 ms  flush tx  (failed)\n"
        "    0.030 ms  send  04 FE 06 08\n"
        "    0.412 ms  echo  04 fe 06 08\r\n"
        "    0.733 ms  recv  04\n"
        "    1.000 ms  send  00  (failed)\n"
        "  101.410 ms  timeout\n"
        "  101.450 ms  quiet  for 1000.512 ms\n"
        " 1102.000 ms  lost\n"
        " 1102.5 ms  close\n"
        "       0 ms  open  sim\n";
    Recording r;
    std::string error;
    ASSERT_TRUE(parse(text, &r, &error)) << error;
    EXPECT_EQ(r.name, "run.trace");
    // Lines of the file are counted, not events: 17 lines less the header, the comment and the
    // blank one leave the 14 events listed below.
    EXPECT_EQ(r.last_line, 17);
    const std::vector<EventKind> kinds = {
        EventKind::open,     EventKind::config,  EventKind::config, EventKind::flush_rx,
        EventKind::flush_tx, EventKind::send,    EventKind::echo,   EventKind::recv,
        EventKind::send,     EventKind::timeout, EventKind::quiet,  EventKind::lost,
        EventKind::close,    EventKind::open};
    // This has to stop the test on a mismatch, because the loop below indexes r.events by the
    // length of kinds.
    ASSERT_EQ(r.events.size(), kinds.size());
    for (std::size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(r.events[i].kind, kinds[i]) << i;
    EXPECT_FALSE(r.events[1].failed);
    EXPECT_TRUE(r.events[2].failed);
    EXPECT_TRUE(r.events[4].failed);
    EXPECT_EQ(r.events[5].bytes, (ostrelio::replay::Bytes{0x04, 0xFE, 0x06, 0x08}));
    // The sixth event stands on the ninth line, since the header, the comment and the blank line
    // each took a number.
    EXPECT_EQ(r.events[5].line, 9);
    // The echo was written in lower case and ended in \r\n, so equal bytes show that neither the
    // case of the digits nor the carriage return gets into the data.
    EXPECT_EQ(r.events[6].bytes, r.events[5].bytes);
    // A failed send keeps the bytes it tried to write; the "(failed)" mark after them sets the
    // flag and is not read as a byte.
    EXPECT_EQ(r.events[8].bytes, ostrelio::replay::Bytes{0x00});
    EXPECT_TRUE(r.events[8].failed);
    EXPECT_DOUBLE_EQ(r.events[10].ms, 101.450) << "a quiet line is stamped where it began";
    EXPECT_DOUBLE_EQ(r.events[12].ms, 1102.5);
}

TEST(TraceReader, AHeaderAloneIsARecordingOfNothing) {
    Recording r;
    std::string error;
    // The header is what makes this text valid: the row "Empty" in kBroken, which lacks even that,
    // is refused.
    ASSERT_TRUE(parse("ostrelio-trace 1\n", &r, &error)) << error;
    EXPECT_TRUE(r.events.empty());
}

// One row of the table: a faulty trace and the complete message it must be refused with.
struct Broken {
    // Ends up in the name of the generated test, so it must be unique in the table and hold only
    // characters GoogleTest accepts there; spaces or dashes would not do.
    const char* name;
    const char* text;  // after the header, unless it starts with '!'
    // Compared as a whole, so a change of wording in the reader has to be made here too.
    const char* error;
};

const std::string kOpen = "    0.000 ms  open  sim\n";

const Broken kBroken[] = {
    {"Empty", "!", "run.trace:1: not an OstrelIO trace: the file is empty"},
    {"NoHeader", "!    0.000 ms  open  sim\n",
     "run.trace:1: not an OstrelIO trace: the first line is not \"ostrelio-trace VERSION\""},
    {"OtherFormat", "!0.001250 > 04 FE 06 08 < 04 FE 06 08\n",
     "run.trace:1: not an OstrelIO trace: the first line is not \"ostrelio-trace VERSION\""},
    {"VersionNotANumber", "!ostrelio-trace one\n",
     "run.trace:1: not an OstrelIO trace: the first line is not \"ostrelio-trace VERSION\""},
    {"NewerVersion", "!ostrelio-trace 2\n",
     "run.trace:1: trace version 2 is not known; this reader reads version 1"},
    {"NoTime", "open  sim\n", "run.trace:2: not an event line (\"TIME ms  EVENT\")"},
    {"NoUnit", "    0.000  open  sim\n", "run.trace:2: not an event line (\"TIME ms  EVENT\")"},
    {"NegativeTime", "   -5.000 ms  open  sim\n",
     "run.trace:2: bad time \"-5.000\": milliseconds since the port was opened, at most 12 "
     "digits before the point"},
    {"SignedTime", "   +0.443 ms  open  sim\n",
     "run.trace:2: bad time \"+0.443\": milliseconds since the port was opened, at most 12 "
     "digits before the point"},
    {"ThirteenDigitTime", "1234567890123.000 ms  open  sim\n",
     "run.trace:2: bad time \"1234567890123.000\": milliseconds since the port was opened, at "
     "most 12 digits before the point"},
    {"TimeOnly", "    0.000 ms\n", "run.trace:2: no event after the time"},
    {"UnknownEvent", "    0.000 ms  open  sim\n    0.100 ms  reset\n",
     "run.trace:3: unknown event \"reset\""},
    {"OpenWithoutDevice", "    0.000 ms  open\n", "run.trace:2: \"open\" needs the device name"},
    {"EventBeforeOpen", "    0.000 ms  flush rx\n",
     "run.trace:2: \"flush\" before the first \"open\""},
    {"EventAfterClose", "    0.000 ms  open  sim\n    1.000 ms  close\n    2.000 ms  recv  01\n",
     "run.trace:4: \"recv\" after \"close\": a new session starts with \"open\""},
    {"TimeGoesBack", "    0.000 ms  open  sim\n    7.000 ms  flush rx\n    5.000 ms  flush tx\n",
     "run.trace:4: time goes back: 5.000 ms after 7.000 ms"},
    {"SendWithoutBytes", "    0.000 ms  open  sim\n    0.100 ms  send\n",
     "run.trace:3: \"send\" needs the bytes in hex"},
    {"RecvWithoutBytes", "    0.000 ms  open  sim\n    0.100 ms  recv  (failed)\n",
     "run.trace:3: bad byte \"(failed)\": two hex digits a byte"},
    {"BadHexDigit", "    0.000 ms  open  sim\n    0.100 ms  send  04 fg\n",
     "run.trace:3: bad byte \"fg\": two hex digits a byte"},
    {"ByteWithoutLeadingZero", "    0.000 ms  open  sim\n    0.100 ms  echo  4 fe\n",
     "run.trace:3: bad byte \"4\": two hex digits a byte"},
    {"BytesRunTogether", "    0.000 ms  open  sim\n    0.100 ms  send  04fe\n",
     "run.trace:3: bad byte \"04fe\": two hex digits a byte"},
    {"FlushOfWhat", "    0.000 ms  open  sim\n    0.100 ms  flush\n",
     "run.trace:3: \"flush\" takes \"rx\" or \"tx\""},
    {"FlushOfBoth", "    0.000 ms  open  sim\n    0.100 ms  flush rx tx\n",
     "run.trace:3: \"flush\" takes \"rx\" or \"tx\""},
    {"ConfigWithoutFrame", "    0.000 ms  open  sim\n    0.100 ms  config  115200\n",
     "run.trace:3: \"config\" needs speed and frame format, e.g. \"115200 8E1\""},
    {"ConfigBadParity", "    0.000 ms  open  sim\n    0.100 ms  config  115200 8X1\n",
     "run.trace:3: \"config\" needs speed and frame format, e.g. \"115200 8E1\""},
    {"TimeoutWithText", "    0.000 ms  open  sim\n    0.100 ms  timeout  100 ms\n",
     "run.trace:3: \"timeout\" takes nothing after it"},
    {"LostFailed", "    0.000 ms  open  sim\n    0.100 ms  lost  (failed)\n",
     "run.trace:3: \"lost\" takes nothing after it"},
    {"QuietWithoutLength", "    0.000 ms  open  sim\n    0.100 ms  quiet\n",
     "run.trace:3: \"quiet\" needs \"for N ms\""},
    {"QuietLengthNotANumber", "    0.000 ms  open  sim\n    0.100 ms  quiet  for long ms\n",
     "run.trace:3: \"quiet\" needs \"for N ms\""},
    // The line echoes what was sent, byte for byte, and nothing more.
    {"EchoTwice",
     "    0.000 ms  open  sim\n    0.100 ms  send  04 fe 06 08\n    0.200 ms  echo  04 fe 06 08\n"
     "    0.300 ms  echo  04 fe 06 08\n",
     "run.trace:5: \"echo\" of more bytes than were sent"},
    {"EchoWithoutSend", "    0.000 ms  open  sim\n    0.200 ms  echo  04\n",
     "run.trace:3: \"echo\" of more bytes than were sent"},
    {"EchoOfAFailedSend",
     "    0.000 ms  open  sim\n    0.100 ms  send  04  (failed)\n    0.200 ms  echo  04\n",
     "run.trace:4: \"echo\" of more bytes than were sent"},
    {"EchoAfterThePurge",
     "    0.000 ms  open  sim\n    0.100 ms  send  04\n    0.150 ms  flush rx\n"
     "    0.200 ms  echo  04\n",
     "run.trace:5: \"echo\" of more bytes than were sent"},
    {"EchoOfOtherBytes",
     "    0.000 ms  open  sim\n    0.100 ms  send  04 fe 06 08\n    0.200 ms  echo  04 fe 07\n",
     "run.trace:4: \"echo\" 07 where the byte sent was 06"},
    // Control bytes of the file are shown escaped, not sent to the terminal.
    {"ControlBytesInAWord", "    0.000 ms  open  sim\n    0.100 ms  \x1b[2J\x1b]0;x\x07\n",
     "run.trace:3: unknown event \"\\x1b[2J\\x1b]0;x\\x07\""},
    {"StopsAtTheFirstFault",
     "    0.000 ms  open  sim\n    0.100 ms  send  zz\n    0.200 ms  reset\n",
     "run.trace:3: bad byte \"zz\": two hex digits a byte"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Broken.
// Without it a failing row would be printed as the raw bytes of three pointers.
void PrintTo(const Broken& b, std::ostream* os) { *os << b.name; }

class TraceReaderRefuses : public ::testing::TestWithParam<Broken> {};

TEST_P(TraceReaderRefuses, WithOneLineNamingTheFileAndTheLine) {
    const Broken& b = GetParam();
    // The '!' is only a marker and is cut off before parsing, so the row "!" alone becomes a file
    // of no bytes. Other rows are put after a valid header, so that their own fault is the one
    // found.
    const std::string text =
        b.text[0] == '!' ? std::string(b.text + 1) : "ostrelio-trace 1\n" + std::string(b.text);
    Recording r;
    // A successful parse sets the name to run.trace, so this marker shows whether a refused one
    // has written to the caller's recording.
    r.name = "untouched";
    std::string error;
    EXPECT_FALSE(parse(text, &r, &error));
    EXPECT_EQ(error, b.error);
    EXPECT_EQ(r.name, "untouched") << "nothing of a refused file is kept";
}

// The generator names each test after its row, so a failure reads as .../EchoTwice instead of an
// index that shifts whenever a row is inserted.
INSTANTIATE_TEST_SUITE_P(Broken, TraceReaderRefuses, ::testing::ValuesIn(kBroken),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TraceReader, ANulInALineDoesNotCutItsMessage) {
    // The NUL is added as a one-character std::string because a plain literal would be converted
    // only up to its first NUL, and the rest of the line would be lost before the reader saw it.
    const std::string text = "ostrelio-trace 1\n    0.000 ms  open  sim\n    0.100 ms  re" +
                             std::string(1, '\0') + "set\n";
    Recording r;
    std::string error;
    EXPECT_FALSE(parse(text, &r, &error));
    // The expected message holds the four characters \x00, not a NUL, and "set" after them shows
    // that the word was carried through whole.
    EXPECT_EQ(error, "run.trace:3: unknown event \"re\\x00set\"");
}

TEST(TraceReader, AnEndlessLineIsRefusedAtTheLimit) {
    // The time and "send" before the zeros push the line past the limit, and no newline ever ends
    // it. The run of zeros is not made of two-digit bytes either, so the message also shows that
    // the length is judged before the content.
    const std::string text = "ostrelio-trace 1\n    0.000 ms  open  sim\n    0.100 ms  send  " +
                             std::string(ostrelio::replay::kMaxLineLength, '0');
    Recording r;
    std::string error;
    EXPECT_FALSE(parse(text, &r, &error));
    EXPECT_EQ(error, "run.trace:3: line longer than 1048576 bytes: not a line of a trace");
}

TEST(TraceReader, LinesAreCountedBeyondTwoToThe32) {
    // The checker takes one line at a time with the number the caller gives it, which lets the
    // test jump to a high line number without a file of that size. The header must still come
    // first.
    ostrelio::replay::TraceChecker checker;
    std::optional<ostrelio::replay::Event> event;
    std::string what;
    ASSERT_TRUE(checker.line("ostrelio-trace 1", 1, &event, &what)) << what;
    ASSERT_TRUE(checker.line("    0.000 ms  open  sim", 5000000000ULL, &event, &what)) << what;
    // The optional is dereferenced next, so the test has to stop here if the line gave no event.
    ASSERT_TRUE(event);
    // A number kept in 32 bits would come back as 5000000000 - 4294967296 = 705032704.
    EXPECT_EQ(event->line, 5000000000ULL);
}

// Only a regular file can be checked whole and then read again; a FIFO
// nobody writes to, or a device that never ends, is refused at once.
TEST(TraceReader, WhatIsNotARegularFileIsRefusedAtOnce) {
    // A writable array, because mkdtemp replaces the six X in place. The new directory belongs to
    // this run alone, so the FIFO inside can have a fixed name.
    char dir[] = "/tmp/replay_fifo_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string fifo = std::string(dir) + "/trace";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The two paths fail in different ways if they are read like a file: opening the FIFO normally
    // waits for a writer, and /dev/zero delivers bytes for ever without a newline.
    for (const std::string& path : {fifo, std::string("/dev/zero")}) {
        Recording r;
        std::string error;
        // A steady clock, so that setting the system time during the test cannot upset the limit
        // below.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(ostrelio::replay::read_recording(path, &r, &error));
        EXPECT_EQ(error, path + ": cannot read: not a regular file");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    }
    // The FIFO goes first, since rmdir removes only an empty directory.
    unlink(fifo.c_str());
    rmdir(dir);
}

TEST(TraceReader, AMissingFileIsNamedWithTheReason) {
    Recording r;
    std::string error;
    EXPECT_FALSE(ostrelio::replay::read_recording("/nonexistent/run.trace", &r, &error));
    // No line number follows the path, as no line was read; the reason is the system's text for
    // ENOENT.
    EXPECT_EQ(error, "/nonexistent/run.trace: cannot open: No such file or directory");
}

TEST(TraceReader, ADirectoryIsNotATrace) {
    Recording r;
    std::string error;
    EXPECT_FALSE(ostrelio::replay::read_recording("/tmp", &r, &error));
    // A directory can be opened for reading and fails only when it is read, hence "cannot read"
    // here and "cannot open" for a missing file. It also keeps the system's own reason, unlike the
    // FIFO and the device above.
    EXPECT_EQ(error, "/tmp: cannot read: Is a directory");
}

}  // namespace
