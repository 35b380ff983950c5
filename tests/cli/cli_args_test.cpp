// halvo's help, its refusals of bad command lines (nothing opened, exit 2)
// and a library failure on a port that cannot open (exit 1).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "halvo_runner.h"

namespace {

using cli_test::kMissingPort;
using cli_test::run_halvo;

// Puts the port option ahead of the case's own words, so a command that did try to open its port
// would fail and show it. A case with its own --port gives the option twice, the case's one
// second.
std::vector<std::string> with_missing_port(std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", kMissingPort});
    return args;
}

// Without a newline, find gives npos and substr returns the whole text; an empty text gives an
// empty line. The newline itself is not part of the result.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

struct SubcommandCase {
    const char* name;
    const char* call;  // the library call its help names
};

// Both help tests walk this table, so a new row is checked in the program's list and in the
// subcommand's own help.
const SubcommandCase kSubcommands[] = {
    {"ack", "halvo_ack"},
    {"options", "halvo_get_options"},
    {"pio", "halvo_read_pio"},
    {"pio-write", "halvo_write_pio"},
    {"pio-dir", "halvo_get_pio_direction"},
    {"pio-dir-set", "halvo_set_pio_direction"},
    {"analog", "halvo_read_analog"},
    {"counter", "halvo_get_counter"},
    {"counter-set", "halvo_set_counter"},
    {"servo-data", "halvo_get_servo_data"},
    {"servo-pos", "halvo_get_servo_pos"},
    {"servo-id", "halvo_get_servo_id"},
    {"servo-setpos", "halvo_get_servo_setpos"},
    {"servo-trim", "halvo_get_servo_trim"},
    {"play", "halvo_play_motion"},
    {"stop", "halvo_stop_motion"},
    {"krc3", "halvo_krc3_buttons"},
    {"send-pos", "halvo_send_ics_pos"},
    {"raw", "halvo_trx"},
    {"checksum", "halvo_verify_checksum"},
    {"ics-pos", "ics_pos"},
    {"ics-hold", "ics_hold"},
    {"ics-free", "ics_free"},
    {"ics-stretch", "ics_get_stretch"},
    {"ics-stretch-set", "ics_set_stretch"},
    {"ics-speed", "ics_get_speed"},
    {"ics-speed-set", "ics_set_speed"},
    {"ics-current", "ics_get_current"},
    {"ics-current-limit", "ics_set_current_limit"},
    {"ics-id", "ics_get_id"},
    {"ics-id-set", "ics_set_id"},
    {"ics-raw", "ics_trx"},
};

TEST(HalvoCliHelp, ProgramHelpListsEverySubcommandAndTheOptions) {
    const auto r = run_halvo({"--help"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(first_line(r.out), "usage: halvo [--port DEVICE] [--trace] SUBCOMMAND [ARGUMENTS]");
    for (const char* option : {"--port DEVICE", "--trace", "--help"}) {
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    }
    // Every kind of port --port takes, in the platform's own terms.
#ifdef _WIN32
    const char* const kPortWords[] = {"COM port (COM3", " sim ", "replay:FILE",
                                      "%OSTRELIO_COM3%, else COM3)"};
#else
    // The blanks around sim make it match as a word of its own and not as the start of a longer
    // one.
    const char* const kPortWords[] = {"serial device (/dev/ttyUSB0)", " sim ", "replay:FILE",
                                      "$OSTRELIO_COM3, else /dev/ttyS2)"};
#endif
    for (const char* words : kPortWords) {
        EXPECT_NE(r.out.find(words), std::string::npos) << words;
    }
    for (const auto& c : kSubcommands) {
        // The newline, the two blanks and the blank after the name tie the match to an entry of
        // the list. Without the last one, pio would be found in the line of pio-write even if it
        // had no entry itself.
        EXPECT_NE(r.out.find("\n  " + std::string(c.name) + " "), std::string::npos) << c.name;
    }
}

TEST(HalvoCliHelp, EverySubcommandHasHelpNamingItsCall) {
    for (const auto& c : kSubcommands) {
        // --help wins over missing arguments and opens nothing.
        const auto r = run_halvo(with_missing_port({c.name, "--help"}));
        EXPECT_EQ(r.exit_status, 0) << c.name;
        EXPECT_EQ(r.err, "") << c.name;
        // rfind with position 0 can match only at the very start, so this is a starts-with test.
        // What follows the name is left open, because the arguments differ between subcommands.
        EXPECT_EQ(first_line(r.out).rfind(
                      "usage: halvo [--port DEVICE] [--trace] " + std::string(c.name), 0),
                  0u)
            << r.out;
        EXPECT_NE(r.out.find(c.call), std::string::npos) << c.name << " help lacks " << c.call;
    }
}

// Compares one help text whole, so column widths, blank lines and the order of the parts count as
// well. The ranges shown are the ones the library enforces: IDs up to 31 and a current limit of 1
// to 63.
TEST(HalvoCliHelp, ArgumentHelpShowsTheRanges) {
    const auto r = run_halvo({"ics-current-limit", "--help"});
    EXPECT_EQ(r.out,
              "usage: halvo [--port DEVICE] [--trace] ics-current-limit ID LIMIT\n"
              "\n"
              "writes a servo's current limit; prints the value it echoes\n"
              "Calls: ics_init, ics_set_current_limit, ics_close\n"
              "\n"
              "Arguments:\n"
              "  ID          0-31           servo ID\n"
              "  LIMIT       1-63           new value\n");
}

// Checks all of stderr once: the problem, the usage line and the hint. The table of bad lines
// below compares first lines only, so this is where the other two are pinned. 11 is the first
// value past the range.
TEST(HalvoCliArgs, RefusalGivesTheProblemAndAUsageHint) {
    const auto r = run_halvo(with_missing_port({"analog", "11"}));
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "halvo analog: PORT: 11 is out of range 0-10\n"
              "usage: halvo [--port DEVICE] [--trace] analog PORT\n"
              "Try 'halvo analog --help'.\n");
}

// "0 1 2 ... " up to count bytes, one or two digits each.
std::string many_bytes(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        // Room for two hex digits, the blank and the terminator; the mask in the next line keeps a
        // byte from needing a third digit.
        char byte[4];
        std::snprintf(byte, sizeof byte, "%x ", i & 0xFF);
        text += byte;
    }
    // For 129 bytes the text runs from 0 to 80 in hex: 16 bytes of one digit and 113 of two, 242
    // digits in all. Half of that is 121, which would pass a limit of 128, so the refusal expected
    // below depends on counting separated bytes and not digits.
    return text;
}

// Several rows use numbers that would look valid after wrapping. 4294967296 is 2^32 and becomes 0
// in 32 bits; 18446744073709551620 is 2^64 + 4 and becomes 4 in 64 bits, just the number of bytes
// that trace line holds. The long digit strings sit one byte past a limit: 514 digits are 257
// bytes, 258 digits are 129.
struct BadLine {
    // The words after the program name, without the port option the test adds. Packet text may be
    // spread over several words and is judged as a whole: "04:" and ":fe" together have two
    // separators with no byte between them.
    std::vector<std::string> args;
    // Numbers are quoted as typed, so 0xB stays 0xB and is not turned into 11. Control bytes are
    // expected in escaped form. Where two arguments are bad, the first is named: ID 32 is reported
    // before LIMIT 64.
    const char* message;  // first line of stderr
};

// Each refused before the port opens: a board-layer note about the missing
// device would show in stderr's first line, the library's text after it.
const BadLine kBadLines[] = {
    {{}, "halvo: no subcommand given"},
    {{"bogus"}, "halvo: unknown subcommand 'bogus'"},
    {{"\x1b[2J\x1b]0;x\x07"}, "halvo: unknown subcommand '\\x1b[2J\\x1b]0;x\\x07'"},
    {{"--bogus", "ack"}, "halvo: unknown option '--bogus'"},
    {{"analog"}, "halvo analog: missing PORT"},
    {{"analog", "1", "2"}, "halvo analog: unexpected argument '2'"},
    {{"analog", "-1"}, "halvo analog: PORT: -1 is out of range 0-10"},
    {{"analog", "0xB"}, "halvo analog: PORT: 0xB is out of range 0-10"},
    {{"analog", "one"}, "halvo analog: PORT: 'one' is not a number (decimal or 0x hex)"},
    {{"analog", "0x"}, "halvo analog: PORT: '0x' is not a number (decimal or 0x hex)"},
    {{"analog", "1.5"}, "halvo analog: PORT: '1.5' is not a number (decimal or 0x hex)"},
    // A digit beyond the base: not read as far as it goes.
    {{"analog", "1a"}, "halvo analog: PORT: '1a' is not a number (decimal or 0x hex)"},
    {{"analog", "0x1g"}, "halvo analog: PORT: '0x1g' is not a number (decimal or 0x hex)"},
    {{"counter-set", "1", "2F"},
     "halvo counter-set: VALUE: '2F' is not a number (decimal or 0x hex)"},
    // An empty device would fall back to the environment's or the default port.
    {{"--port", "", "ack"}, "halvo: --port needs a DEVICE"},
    {{"--port=", "ack"}, "halvo: --port needs a DEVICE"},
    {{"analog", "99999999999999999999"},
     "halvo analog: PORT: '99999999999999999999' is not a number (decimal or 0x hex)"},
    {{"pio-write", "256"}, "halvo pio-write: BITS: 256 is out of range 0-255"},
    {{"counter", "11"}, "halvo counter: COUNTER: 11 is out of range 0-10"},
    {{"counter-set", "10", "256"}, "halvo counter-set: VALUE: 256 is out of range 0-255"},
    {{"servo-data", "35", "58"}, "halvo servo-data: INDEX: 35 is out of range 0-34"},
    {{"servo-data", "0", "58"}, "halvo servo-data: FIELD: 58 is out of range 0-57"},
    {{"servo-trim", "35"}, "halvo servo-trim: INDEX: 35 is out of range 0-34"},
    {{"play", "4294967296", "0"}, "halvo play: MOTION: 4294967296 is out of range 0-3448"},
    // The call address keeps 24 bits: 65536 would send the packet of play 0.
    {{"play", "65536", "0"}, "halvo play: MOTION: 65536 is out of range 0-3448"},
    {{"play", "3449", "0"}, "halvo play: MOTION: 3449 is out of range 0-3448"},
    {{"play", "0", "-1"}, "halvo play: TIMEOUT_US: -1 is out of range 0-2147483647"},
    {{"read", "257"}, "halvo read: COUNT: 257 is out of range 0-256"},
    {{"read-timeout", "4", "-1"},
     "halvo read-timeout: TIMEOUT_US: -1 is out of range 0-2147483647"},
    {{"ics-read-timeout", "129", "0"}, "halvo ics-read-timeout: COUNT: 129 is out of range 0-128"},
    {{"krc3", "0x10000", "0", "0", "0", "0"},
     "halvo krc3: BUTTONS: 0x10000 is out of range 0-65535"},
    {{"krc3", "0", "0", "0", "0"}, "halvo krc3: missing DATA4"},
    {{"send-pos", "0", "0", "0", "0", "256", "0"},
     "halvo send-pos: MASK4: 256 is out of range 0-255"},
    {{"send-pos", "1", "0", "0", "0", "0", "65536"},
     "halvo send-pos: POS: 65536 is out of range 0-65535"},
    {{"raw", "257", "04"}, "halvo raw: REPLY_LEN: 257 is out of range 0-256"},
    {{"raw", "4"}, "halvo raw: missing HEX"},
    // Packet text that could mean other bytes than the user had in mind.
    {{"raw", "4", "04fe0"},
     "halvo raw: HEX: odd number of hex digits (5) in '04fe0'; without separators every byte is "
     "two digits"},
    {{"raw", "4", "0a00", "20"},
     "halvo raw: HEX: '0a00' has 4 hex digits; between separators each byte is one or two "
     "digits"},
    {{"raw", "4", "04 fe 06 008"},
     "halvo raw: HEX: '008' has 3 hex digits; between separators each byte is one or two digits"},
    {{"raw", "4", "04,,fe"}, "halvo raw: HEX: two separators with no byte between them"},
    {{"raw", "4", "04:", ":fe"}, "halvo raw: HEX: two separators with no byte between them"},
    {{"raw", "4", "send", "3", "bytes:", "4", "fe", "6", "8"},
     "halvo raw: HEX: the trace line counts 3 bytes but holds 4"},
    // A trace line cut short when pasted: fewer bytes than it counts.
    {{"raw", "4", "send 9 bytes: 4 fe 6 8"},
     "halvo raw: HEX: the trace line counts 9 bytes but holds 4"},
    {{"checksum", "recv 257 bytes: 4 fe 6 8"},
     "halvo checksum: HEX: the trace line counts 257 bytes but holds 4"},
    {{"raw", "4", "send 18446744073709551620 bytes: 4 fe 6 8"},
     "halvo raw: HEX: the trace line's count '18446744073709551620' is not a number of bytes"},
    {{"checksum", "send 4 bytes: 4 fe 6 8 \nrecv 4 bytes: 4 fe 6 8 "},
     "halvo checksum: HEX: unexpected character 'r' (write the bytes in hex, e.g. 04 fe 06 08 or "
     "04fe0608)"},
    {{"raw", "4", "0x04"},
     "halvo raw: HEX: unexpected character 'x' (write the bytes in hex, e.g. 04 fe 06 08 or "
     "04fe0608)"},
    {{"raw", "4", ","}, "halvo raw: HEX: no bytes given"},
    {{"raw", "4", std::string(514, 'a')}, "halvo raw: HEX: 257 bytes, at most 256 fit"},
    {{"checksum", "zz"},
     "halvo checksum: HEX: unexpected character 'z' (write the bytes in hex, e.g. 04 fe 06 08 or "
     "04fe0608)"},
    {{"ics-pos", "32", "0"}, "halvo ics-pos: ID: 32 is out of range 0-31"},
    {{"ics-pos", "0", "16384"}, "halvo ics-pos: POS: 16384 is out of range 0-16383"},
    {{"ics-hold", "0xFFFFFFFF"}, "halvo ics-hold: ID: 0xFFFFFFFF is out of range 0-31"},
    {{"ics-stretch-set", "0", "0"}, "halvo ics-stretch-set: STRETCH: 0 is out of range 1-127"},
    {{"ics-stretch-set", "0", "128"}, "halvo ics-stretch-set: STRETCH: 128 is out of range 1-127"},
    {{"ics-speed-set", "0", "128"}, "halvo ics-speed-set: SPEED: 128 is out of range 1-127"},
    {{"ics-current-limit", "0", "64"}, "halvo ics-current-limit: LIMIT: 64 is out of range 1-63"},
    {{"ics-current-limit", "32", "64"}, "halvo ics-current-limit: ID: 32 is out of range 0-31"},
    {{"ics-id", "3"}, "halvo ics-id: unexpected argument '3'"},
    {{"ics-raw", "129", "ff"}, "halvo ics-raw: REPLY_LEN: 129 is out of range 0-128"},
    {{"ics-raw", "1", std::string(258, 'f')}, "halvo ics-raw: HEX: 129 bytes, at most 128 fit"},
    {{"ics-raw", "1", many_bytes(129)}, "halvo ics-raw: HEX: 129 bytes, at most 128 fit"},
};

TEST(HalvoCliArgs, BadCommandLinesAreRefusedBeforeAnythingOpens) {
    for (const BadLine& bad : kBadLines) {
        // Labels a failed check with the case's first word. The row without arguments has no
        // args[0], so it needs a label of its own.
        const std::string shown = bad.args.empty() ? "(none)" : bad.args[0];
        const auto r = run_halvo(with_missing_port(bad.args));
        EXPECT_EQ(r.exit_status, 2) << shown;
        EXPECT_EQ(r.out, "") << shown;
        // Equality rather than a search: a note printed before the refusal would become the first
        // line and fail the case.
        EXPECT_EQ(first_line(r.err), bad.message) << shown;
        // Transport and port-opening errors from the library start with ERROR, so finding the word
        // anywhere would mean that a library call had run and failed.
        EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
    }
}

// Here --port is the last word, so there is nothing to take as its value. It also stands after the
// subcommand and must still be recognised as the option, not reported as an unexpected argument of
// ack.
TEST(HalvoCliArgs, PortOptionNeedsADevice) {
    const auto r = run_halvo({"ack", "--port"});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(first_line(r.err), "halvo: --port needs a DEVICE");
}

TEST(HalvoCliFailure, PortThatCannotOpenGivesTheLibraryMessage) {
    struct Case {
        const char* subcommand;
        const char* message;
    };
    // One subcommand for each family, because each opens the port through its own init call and
    // the message names that call. Opening is the first step of three, so a missing device gives
    // the COM3 text and not the one for baud rate or line parameters.
    for (const Case& c : {Case{"ack", "ERROR: halvo_init_custom: Initial COM3 failed.\n"},
                          Case{"ics-id", "ERROR: ics_init: Initial COM3 failed.\n"}}) {
        const auto r = run_halvo(with_missing_port({c.subcommand}));
        EXPECT_EQ(r.exit_status, 1) << c.subcommand;
        EXPECT_EQ(r.out, "") << c.subcommand;
        // The library's text is the last thing said, with its own newline
        // and no second one.
        ASSERT_GE(r.err.size(), std::string(c.message).size());
        // Compares the tail only, since a board-layer note may come before it. The size check
        // above has to end the test first: with a shorter stderr the unsigned subtraction would
        // wrap and substr would throw.
        EXPECT_EQ(r.err.substr(r.err.size() - std::string(c.message).size()), c.message) << r.err;
    }
}

TEST(HalvoCliFailure, PortComesFromTheEnvironmentUnlessTheOptionOverrides) {
    const auto from_env = run_halvo({"options"}, {{"OSTRELIO_COM3", kMissingPort}});
    EXPECT_EQ(from_env.exit_status, 1);
    // The library's message for a failed open names no device, so the name must come from another
    // note in stderr. That note is what shows which port was tried.
    EXPECT_NE(from_env.err.find(kMissingPort), std::string::npos) << from_env.err;

    // The longer name contains the one in the environment, so finding the longer one proves that
    // the option won. Checking that the environment's name is absent would not work, as it is part
    // of the other.
    const std::string other = kMissingPort + "-other";
    const auto overridden =
        run_halvo({"--port", other, "options"}, {{"OSTRELIO_COM3", kMissingPort}});
    EXPECT_EQ(overridden.exit_status, 1);
    EXPECT_NE(overridden.err.find(other), std::string::npos) << overridden.err;
}

// The port given cannot open, so any attempt would leave text in stderr. Exit status 1 alone would
// not tell a bad checksum from a failed open; the expected output and the empty stderr do.
TEST(HalvoCliChecksum, ChecksPacketsWithoutOpeningThePort) {
    struct Case {
        const char* hex;
        const char* out;
        int status;
    };
    // The last byte is compared with the low byte of the sum of those before it. 05 + 00 + c8 + 80
    // is 0x14d, which leaves 4d and matches. 04 + fe + 06 leaves 08, so the packet ending in 09 is
    // bad. The rows also mix blanks, colons, no separators and upper case, which must all load as
    // the same kind of packet.
    const Case cases[] = {
        {"04 fe 06 08", "ok\n", 0},  // sum 0x108: only its low byte counts
        {"04FE0609", "bad\n", 1},
        {"05:00:c8:80:4d", "ok\n", 0},
        {"00", "ok\n", 0},  // nothing before byte 0: sum 0
    };
    for (const Case& c : cases) {
        const auto r = run_halvo(with_missing_port({"checksum", c.hex}));
        EXPECT_EQ(r.out, c.out) << c.hex;
        EXPECT_EQ(r.exit_status, c.status) << c.hex;
        // A bad checksum is a result and not an error: it goes to stdout, and stderr stays empty
        // for it too.
        EXPECT_EQ(r.err, "") << c.hex;
    }
}

}  // namespace
