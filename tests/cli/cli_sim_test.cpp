// halvo against the in-process simulated robot: what each subcommand prints
// for a robot fresh from power-up (every run is a new process, so a new
// robot), the trace, and failures the library reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "halvo_runner.h"

namespace {

using cli_test::kMissingPort;
using cli_test::run_halvo;

struct SimCase {
    std::vector<std::string> args;  // after --port
    const char* out;                // all of stdout; nothing for commands without a value
};

// The simulated robot at power-up: options 0x4D 0x80; analog port p (but
// the live port 1) reads 17 x p; servo table entry i holds ID i and
// position and set position 7500; one ICS servo, ID 6, at stretch 60 and
// speed 100.
const SimCase kCases[] = {
    {{"sim", "ack"}, "ok\n"},
    {{"sim", "options"}, "77\n128\n"},
    {{"sim", "pio-dir"}, "0\n"},
    {{"sim", "analog", "0"}, "0\n"},
    {{"sim", "analog", "2"}, "34\n"},
    {{"sim", "analog", "0xA"}, "170\n"},
    {{"sim", "counter", "10"}, "0\n"},
    {{"sim", "servo-pos", "34"}, "7500\n"},
    {{"sim", "servo-setpos", "0"}, "7500\n"},
    {{"sim", "servo-id", "3"}, "3\n"},
    {{"sim", "servo-trim", "3"}, "0\n"},
    {{"sim", "servo-data", "0", "20"}, "256\n"},  // reaches into entry 1: its ID in the high byte
    {{"sim", "pio-write", "0x2f"}, ""},
    {{"sim", "pio-dir-set", "0x2f"}, ""},
    {{"sim", "counter-set", "10", "255"}, ""},
    {{"sim", "stop"}, ""},
    {{"sim", "krc3", "0x1234", "1", "2", "3", "4"}, ""},
    {{"sim", "send-pos", "0x40", "0", "0", "0", "0", "7500"}, ""},
    {{"sim:motion=20", "play", "1", "2000000"}, ""},
    {{"sim", "raw", "4", "04", "fe", "06", "08"}, "04 fe 06 08\n"},
    {{"sim", "raw", "5", "0a00200000000000022c"}, "05 00 4d 80 d2\n"},
    {{"sim", "ics-pos", "6", "7500"}, "7500\n"},
    {{"sim", "ics-hold", "6"}, "7500\n"},
    {{"sim", "ics-free", "6"}, "7500\n"},
    {{"sim", "ics-stretch", "6"}, "60\n"},
    {{"sim", "ics-speed", "6"}, "100\n"},
    {{"sim", "ics-stretch-set", "6", "30"}, "30\n"},
    {{"sim", "ics-speed-set", "6", "127"}, "127\n"},
    {{"sim", "ics-current-limit", "6", "40"}, "40\n"},
    {{"sim", "ics-id"}, "6\n"},
    {{"sim:servos=3", "ics-id"}, "3\n"},
    {{"sim:servos=1-5,8,10-22", "ics-pos", "22", "7500"}, "7500\n"},
    {{"sim", "ics-id-set", "6"}, "6\n"},
    {{"sim", "ics-raw", "3", "86 3a 4c"}, "06 3a 4c\n"},
    {{"sim", "ics-raw-timeout", "3", "100000", "86 3a 4c"}, "06 3a 4c\n"},
    // The transport calls on their own: each run opens a fresh link, so a
    // read finds the line quiet.
    {{"sim", "write", "04 fe 06 08"}, ""},
    {{"sim", "read", "0"}, "\n"},
    {{"sim", "read-timeout", "4", "1000"}, "\n"},
    {{"sim", "purge"}, ""},
    {{"sim", "ics-write", "86 3a 4c"}, ""},
    {{"sim", "ics-read", "0"}, "\n"},
    {{"sim", "ics-read-timeout", "3", "1000"}, "\n"},
    {{"sim", "ics-purge"}, ""},
};

TEST(HalvoCliSim, EachSubcommandPrintsWhatTheRobotHolds) {
    for (const SimCase& c : kCases) {
        std::vector<std::string> args = {"--port"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const std::string shown = c.args[1];
        const auto r = run_halvo(args);
        EXPECT_EQ(r.exit_status, 0) << shown << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << shown;
        EXPECT_EQ(r.err, "") << shown;
    }
}

// Every way of writing the packet 04 fe 06 08 must put exactly those bytes
// on the line: the trace shows what was sent.
TEST(HalvoCliSim, PacketTextIsSentExactlyAsTyped) {
    const std::vector<std::vector<std::string>> spellings = {
        {"04fe0608"},
        {" 04FE0608 "},
        {"04", "fe", "06", "08"},
        {"4", "fe", "6", "08"},  // one-digit bytes between separators
        {"4 fe 6 8"},
        {"04:fe:06:08"},
        {"04, fe, 06, 08,"},
        {"4 : fe : 6 : 8"},
        {"send 4 bytes: 4 fe 6 8 "},                   // a trace line pasted in quotes
        {"send", "4", "bytes:", "4", "fe", "6", "8"},  // ... or without
        {"recv 4 bytes: 4 fe 6 8 "},
    };
    for (const auto& spelling : spellings) {
        std::vector<std::string> args = {"--port", "sim", "--trace", "raw", "0"};
        args.insert(args.end(), spelling.begin(), spelling.end());
        const auto r = run_halvo(args);
        const std::string shown = testing::PrintToString(spelling);
        EXPECT_EQ(r.exit_status, 0) << shown << ": " << r.err;
        EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "send 4 bytes: 4 fe 6 8 \n") << shown;
    }
}

TEST(HalvoCliSim, LiveAnalogPortPrintsOneSignedNumber) {
    const auto r = run_halvo({"--port", "sim", "analog", "1"});
    EXPECT_EQ(r.exit_status, 0);
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n');
    const std::string number = r.out.substr(0, r.out.size() - 1);
    EXPECT_EQ(number.find_first_not_of("-0123456789"), std::string::npos) << r.out;
    const long value = std::stol(number);
    EXPECT_GE(value, -65534);
    EXPECT_LE(value, 65536);
}

TEST(HalvoCliSim, TracePrintsEveryExchangeBeforeTheValue) {
    // The open's own exchanges run before the flag is set: only the
    // subcommand's exchange shows.
    const auto controller = run_halvo({"--port", "sim", "--trace", "pio-dir"});
    EXPECT_EQ(controller.out,
              "send 10 bytes: a 0 20 0 0 0 38 0 2 64 \n"
              "recv 5 bytes: 5 0 0 0 5 \n"
              "0\n");
    const auto ics = run_halvo({"ics-id", "--trace", "--port", "sim"});
    EXPECT_EQ(ics.out,
              "send 4 bytes: ff 0 0 0 \n"
              "recv 1 bytes: e6 \n"
              "6\n");
}

TEST(HalvoCliSim, PortOptionWinsOverTheEnvironment) {
    const auto from_env = run_halvo({"options"}, {{"OSTRELIO_COM3", "sim"}});
    EXPECT_EQ(from_env.exit_status, 0) << from_env.err;
    EXPECT_EQ(from_env.out, "77\n128\n");
    const auto overridden =
        run_halvo({"--port", "sim", "options"}, {{"OSTRELIO_COM3", kMissingPort}});
    EXPECT_EQ(overridden.exit_status, 0) << overridden.err;
    EXPECT_EQ(overridden.out, "77\n128\n");
}

TEST(HalvoCliSim, FailingCallPrintsTheLibraryMessageOnce) {
    // The robot hangs up after the first request: the open's options read
    // finds the line gone.
    const auto r = run_halvo({"--port", "sim:hangup=1", "options"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ERROR: halvo_purge: Fail to clear FIFO.\n");
}

TEST(HalvoCliSim, ShortRawReplyIsPrintedAndNoted) {
    // Waits out the library's one-second reply timeout.
    const auto r = run_halvo({"--port", "sim", "raw", "6", "04 fe 06 08"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, "04 fe 06 08\n");
    EXPECT_EQ(r.err, "halvo: 4 of 6 reply bytes received\n");
}

// /dev/full takes nothing ("No space left on device"), as a full disk: what
// halvo printed is lost, and the status must say so.
TEST(HalvoCliSim, OutputThatCannotBeWrittenEndsWithStatus3) {
    const std::string lost = "halvo: cannot write standard output";
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* library_message;  // "" for none
    };
    const Case cases[] = {
        {{"--help"}, 3, ""},
        {{"raw", "--help"}, 3, ""},
        {{"--port", "sim", "options"}, 3, ""},
        {{"--port", kMissingPort, "checksum", "04fe0608"}, 3, ""},
        // A failed call keeps its status 1; the lost trace is noted after
        // the library's message.
        {{"--port", "sim:flip=3", "--trace", "analog", "2"}, 1, "Response was not analog values\n"},
    };
    for (const Case& c : cases) {
        const std::string shown = testing::PrintToString(c.args);
        const auto r = run_halvo(c.args, {}, "/dev/full");
        EXPECT_EQ(r.exit_status, c.status) << shown;
        EXPECT_EQ(r.err.rfind(std::string(c.library_message) + lost, 0), 0u) << shown << r.err;
    }
    // Nothing printed, nothing lost: the status is the call's own.
    const auto quiet = run_halvo({"--port", "sim", "pio-write", "1"}, {}, "/dev/full");
    EXPECT_EQ(quiet.exit_status, 0);
    EXPECT_EQ(quiet.err, "");
}

}  // namespace
