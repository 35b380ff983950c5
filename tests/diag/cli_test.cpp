// `halvo ports` and `halvo doctor` run as a user would: exact output on the
// fixture machine, the exit statuses, and the command lines refused before
// anything is opened.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_program.h"

namespace {

// Runs the halvo program in a process of its own for each command line and checks its exit status,
// stdout and stderr. The tests go through one helper, and most pass --root with a fixture
// directory, so the expected ports come from files kept with the tests and not from the host.
// Status 0 goes with a finished listing or a usable line, 1 with a probe or diagnosis that failed,
// and 2 with a refused command line.
const std::string kMachine = std::string(HALVO_DIAG_FIXTURES) + "/machine";
const std::string kBare = std::string(HALVO_DIAG_FIXTURES) + "/bare";

// No environment is set here, so the child sees the test's own. A run ended by the 20 s guard
// keeps exit_status at -1, which matches none of the statuses expected below.
demos::RunResult halvo(const std::vector<std::string>& args) {
    demos::RunOptions options;
    options.args = args;
    options.kill_after_ms = 20000;
    return demos::run_program(HALVO_PATH, options);
}

TEST(Ports, OneLineAPortOnTheFixtureMachine) {
    const auto r = halvo({"ports", "--root", kMachine});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The whole text is compared, so port order and column widths count too: the device is padded
    // to 16 characters and the kind to 11. A field with no value is dropped, not left as a gap:
    // ttyUSB1 shows neither manufacturer nor serial.
    EXPECT_EQ(r.out,
              "/dev/rfcomm0    bluetooth  00:1a:7d:da:71:13 channel 1  [rfcomm]\n"
              "/dev/ttyACM0    usb        2341:0043  Arduino (www.arduino.cc)  serial "
              "85736323838351F0E1B1  [cdc_acm]  "
              "/dev/serial/by-id/usb-Arduino__www.arduino.cc__0043_85736323838351F0E1B1-if00\n"
              "/dev/ttyAMA0    uart       [uart-pl011]\n"
              "/dev/ttyS0      uart       [serial]\n"
              "/dev/ttyUSB0    usb        0403:6001  FTDI  FT232R USB UART  serial A50285BI  "
              "latency 16 ms  [ftdi_sio]  "
              "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n"
              "/dev/ttyUSB1    usb        1a86:7523  USB Serial  [ch341-uart]  "
              "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0\n");
}

TEST(Ports, JsonHasEveryFieldWithNullWhereNothingIsKnown) {
    const auto r = halvo({"ports", "--json", "--root", kMachine});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    // The ids are decimal numbers here, with the hex form in usb_id: 0x1a86 is 6790 and 0x7523 is
    // 29987. The closing bracket in the searched text also pins ttyUSB1 as the last port.
    EXPECT_NE(
        r.out.find("  {\"device\": \"/dev/ttyUSB1\", \"kind\": \"usb\", \"stable_name\": "
                   "\"/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0\", \"vid\": 6790, "
                   "\"pid\": 29987, \"usb_id\": \"1a86:7523\", \"manufacturer\": null, "
                   "\"product\": \"USB Serial\", \"serial\": null, \"driver\": "
                   "\"ch341-uart\", \"description\": null, \"latency_timer_ms\": null}\n]}\n"),
        std::string::npos)
        << r.out;
    // 29 is the length of the expected opening, up to the first port's brace.
    EXPECT_EQ(r.out.substr(0, 29), "{\"version\": 1, \"ports\": [\n  {");
    EXPECT_NE(r.out.find("\"latency_timer_ms\": 16},\n"), std::string::npos);  // ttyUSB0
    // With no ports the array closes on the same line, without the line breaks of a filled list.
    EXPECT_EQ(halvo({"ports", "--json", "--root", kBare}).out, "{\"version\": 1, \"ports\": []}\n");
}

// fixtures/hostile: an adapter whose USB strings hold terminal escapes
// (set the window title, clear the screen), bytes that are not UTF-8, a
// tab, quotes and a backslash.
TEST(Ports, TextFromSysfsIsShownEscaped) {
    const auto r = halvo({"ports", "--root", std::string(HALVO_DIAG_FIXTURES) + "/hostile"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    // Control bytes and non-UTF-8 bytes come out as a backslash, x and two lower-case hex digits,
    // so the tab in the serial prints as \x09. Quotes and a single backslash pass through
    // unchanged.
    EXPECT_EQ(
        r.out,
        "/dev/ttyUSB0    usb        0403:6001  \\x1b]0;PWN\\x07\\x1b[2J  "
        "Adapter \\xff\\xfe \"quoted\" back\\slash  serial A\\x09B  latency 2 ms  [ftdi_sio]\n");
}

TEST(Ports, AMachineWithoutPortsAndAProbeOfTheSimulatedRobot) {
    EXPECT_EQ(halvo({"ports", "--root", kBare}).out, "no serial ports found\n");
    // A port named after --probe is tried and listed even though the bare root has none.
    const auto probed = halvo({"ports", "--probe", "sim", "--root", kBare});
    EXPECT_EQ(probed.exit_status, 0) << probed.err;
    EXPECT_EQ(probed.out,
              "sim             sim        the simulated robot inside this process  -> answered: "
              "controller, options word 0x4d80\n");
    const auto missing = halvo({"ports", "--probe", "/nonexistent/com3", "--root", kBare});
    EXPECT_EQ(missing.exit_status, 1);
    // No port named and no USB adapter: the UARTs are not tried.
    const auto none = halvo({"ports", "--probe", "--root", kBare});
    EXPECT_EQ(none.exit_status, 1);
    EXPECT_EQ(none.out,
              "no USB serial adapter found to probe; name the port: halvo ports --probe "
              "PORT\n");
}

TEST(Doctor, ExitStatusFollowsTheVerdict) {
    const auto healthy = halvo({"--port", "sim", "doctor"});
    EXPECT_EQ(healthy.exit_status, 0) << healthy.out;
    EXPECT_EQ(healthy.out.substr(0, 18), "halvo doctor: sim\n");
    const std::string last = "usable: the controller and the ICS servos answer\n";
    // Only the last line is compared, since the verdict closes the report.
    EXPECT_EQ(healthy.out.substr(healthy.out.size() - last.size()), last);
    const auto missing = halvo({"doctor", "/dev/ttyHALVO9", "--root", kBare});
    EXPECT_EQ(missing.exit_status, 1);
    // The argument holds a real escape byte; the expected texts hold the four characters \x1b.
    // Both the heading and the check line must show it that way.
    const auto hostile = halvo({"doctor", "/dev/tty\x1b[2J", "--root", kBare});
    EXPECT_EQ(hostile.out.substr(0, hostile.out.find('\n')), "halvo doctor: /dev/tty\\x1b[2J");
    EXPECT_NE(hostile.out.find("  FAIL  exists      /dev/tty\\x1b[2J does not exist\n"),
              std::string::npos)
        << hostile.out;
    EXPECT_NE(missing.out.find("  FAIL  exists      /dev/ttyHALVO9 does not exist\n"
                               "                    fix: this machine shows no serial port: is "
                               "the adapter plugged in?\n"),
              std::string::npos)
        << missing.out;
}

// The in-process robot on a slow simulated line: the fix names the
// simulator's options, not an adapter.
TEST(Doctor, ASlowSimulatedLineIsToldAsSuch) {
    // A warning alone leaves the line usable, hence status 0.
    const auto r = halvo({"doctor", "sim:rtt=40"});
    EXPECT_EQ(r.exit_status, 0) << r.out;
    EXPECT_NE(r.out.find("  warn  roundtrip   the echo took "), std::string::npos) << r.out;
    // The measured time differs from run to run, so the text before it and the text after it are
    // searched for separately.
    EXPECT_NE(r.out.find(" ms to come back: every exchange waits that long\n"
                         "                    fix: the simulated line is set up slow (its usb=, "
                         "rtt= or delay options)\n"),
              std::string::npos)
        << r.out;
}

struct Refused {
    std::vector<std::string> args;
    const char* message;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Refused. It makes a failed case show its message.
void PrintTo(const Refused& refused, std::ostream* out) { *out << refused.message; }

class CommandLine : public ::testing::TestWithParam<Refused> {};

TEST_P(CommandLine, IsRefusedWithStatus2) {
    const auto r = halvo(GetParam().args);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "");
    // Only the first line of stderr is compared, without its newline; more text may follow it.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), GetParam().message);
}

// The timeouts 0 and 1001 lie just outside the accepted 1-1000, and between them cover both
// spellings, with a space and with an equals sign. No name generator is given, so cases are named
// by index, and inserting one renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Diagnostics, CommandLine,
    ::testing::Values(
        Refused{{"ports", "/dev/ttyUSB0"}, "halvo ports: ports to try go with --probe"},
        Refused{{"ports", "--probe", "--timeout", "0"},
                "halvo ports: --timeout: '0' is not 1-1000 ms"},
        Refused{{"ports", "--probe", "--timeout=1001"},
                "halvo ports: --timeout: '1001' is not 1-1000 ms"},
        Refused{{"ports", "--root"}, "halvo ports: --root needs a DIR"},
        Refused{{"ports", "--verbose"}, "halvo ports: unknown option '--verbose'"},
        Refused{{"doctor", "--json"}, "halvo doctor: unknown option '--json'"},
        Refused{{"doctor", "/dev/ttyUSB0", "/dev/ttyUSB1"}, "halvo doctor: one PORT at a time"},
        Refused{{"--port", "sim", "doctor", "/dev/ttyUSB0"},
                "halvo doctor: PORT and --port both given"}));

TEST(Help, BothCommandsAndTheProgramsHelpNameThem) {
    // 75 is the length of the usage line without its newline, so the rest of the help can change
    // freely.
    EXPECT_EQ(halvo({"ports", "--help"}).out.substr(0, 75),
              "usage: halvo ports [--json] [--probe [--timeout MS] [PORT...]] [--root DIR]");
    EXPECT_EQ(halvo({"doctor", "--help"}).exit_status, 0);
    EXPECT_NE(halvo({"--help"}).out.find("  doctor [PORT]"), std::string::npos);
}

}  // namespace
