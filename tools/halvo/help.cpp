/*
 * Turns the command tables into the texts a user reads: the program's help, one subcommand's help,
 * and the refusals. Help goes to standard output, while the two usage_error functions write to
 * stderr and return kUsageStatus for the caller to pass on as the exit status. Ranges, synopses
 * and call lists come from the table rows at print time, so a changed row shows up here without an
 * edit. Motion subcommands have a row type of their own, with a ready-made synopsis, and so get
 * parallel functions.
 */
#include "help.h"

#include <cstdio>

#include "args.h"
#include "diag_commands.h"
#include "fleet_commands.h"
#include "printable.h"

namespace halvo_cli {
namespace {

const char kGlobalUsage[] = "halvo [--port DEVICE] [--trace]";
// Width of the left column in the lists. It is an int because printf's '*' takes its width as one.
constexpr int kNameWidth = 30;

// The synopsis is tested for empty so that a subcommand without arguments leaves no trailing
// blank.
std::string usage_line(const Command& command) {
    std::string line = std::string(kGlobalUsage) + " " + command.name;
    const std::string synopsis = arg_synopsis(command);
    return synopsis.empty() ? line : line + " " + synopsis;
}

void list(const char* heading, const std::vector<Command>& table) {
    std::printf("\n%s\n", heading);
    for (const Command& c : table) {
        const std::string head = std::string(c.name) + " " + arg_synopsis(c);
        // A head of exactly 30 characters still fits on the line. One of 31 gets its own line, and
        // the summary follows on the next, padded by an empty string so that it starts in the same
        // column as the others.
        if (head.size() > kNameWidth)
            std::printf("  %s\n  %-*s %s\n", head.c_str(), kNameWidth, "", c.summary);
        else std::printf("  %-*s %s\n", kNameWidth, head.c_str(), c.summary);
    }
}

// The calls that open and close the subcommand's link, around its own.
std::string calls_text(const Command& command) {
    // A subcommand of family kNone leaves the switch and gets its calls as they stand, with no
    // opening or closing call around them.
    switch (command.family) {
        case Family::kController:
            return std::string("halvo_init, ") + command.calls + ", halvo_close";
        case Family::kIcs: return std::string("ics_init, ") + command.calls + ", ics_close";
        case Family::kNone: break;
    }
    return command.calls;
}

}  // namespace

// --port in the terms of the platform the program runs on.
#ifdef _WIN32
const char kPortHelp[] =
    "  --port DEVICE  COM port (COM3, COM12), sim for the simulated robot,\n"
    "                 replay:FILE to play a recorded trace back, or a network\n"
    "                 port served by ser2net: tcp://HOST:PORT, rfc2217://HOST:PORT\n"
    "                 (default: %OSTRELIO_COM3%, else COM3)\n";
#else
// Handed to printf as a %s argument, never as part of the format: the Windows text holds percent
// signs that would be read as conversions.
const char kPortHelp[] =
    "  --port DEVICE  serial device (/dev/ttyUSB0), sim for the simulated robot,\n"
    "                 replay:FILE to play a recorded trace back, or a network\n"
    "                 port served by ser2net: tcp://HOST:PORT, rfc2217://HOST:PORT\n"
    "                 (default: $OSTRELIO_COM3, else /dev/ttyS2)\n";
#endif

void print_program_help() {
    std::printf(
        "usage: %s SUBCOMMAND [ARGUMENTS]\n"
        "       halvo SUBCOMMAND --help\n"
        "\n"
        "Runs one call of libhalvo4_COM3 against the robot on COM3 and prints what it\n"
        "delivers, one value per line. Numbers are decimal or 0x hex. Packet bytes\n"
        "(HEX...) are hex digits, two a byte when written as one run (04fe0608), or\n"
        "one or two a byte between blanks, ':' or ',' (4 fe 6 8); a trace line\n"
        "(\"send 4 bytes: 4 fe 6 8\") may be pasted as it is.\n"
        "\n"
        "Options:\n"
        "%s"
        "  --trace        print every exchange (\"send N bytes: ...\", \"recv N bytes: ...\")\n"
        "  --help         this text; after a subcommand, that subcommand's help\n",
        kGlobalUsage, kPortHelp);
    list("Controller (opened with halvo_init):", controller_commands());
    list("ICS servos (opened with ics_init):", ics_commands());
    std::printf("\nMotion (opened with ics_init; Ctrl-C stops the motion):\n");
    // Same layout as list(), repeated because these rows are MotionCommand and bring their
    // synopsis as text.
    for (const MotionCommand& c : motion_commands()) {
        const std::string head = std::string(c.name) + " " + c.synopsis;
        if (head.size() > kNameWidth)
            std::printf("  %s\n  %-*s %s\n", head.c_str(), kNameWidth, "", c.summary);
        else std::printf("  %-*s %s\n", kNameWidth, head.c_str(), c.summary);
    }
    print_diag_summary();
    // Adds nothing in the build without libmosquitto, where the function is empty.
    print_fleet_summary();
    std::printf(
        "\nExit status: 0 done, 1 the library reported a failure (its message on\n"
        "stderr), 2 the command line (or move's pose file) was refused (nothing was\n"
        "opened or sent), 3 standard output could not be written, 128+N a motion\n"
        "stopped by signal N (130: Ctrl-C).\n");
}

void print_command_help(const Command& command) {
    std::printf("usage: %s\n\n%s\n", usage_line(command).c_str(), command.summary);
    std::printf("Calls: %s\n", calls_text(command).c_str());
    if (command.args.empty()) return;
    std::printf("\nArguments:\n");
    for (const ArgSpec& spec : command.args) {
        // For hex arguments max counts bytes, and the lower end is printed as 1 whatever min
        // holds. For numbers the two are limits on the value: 1 and 127 print as "1-127".
        std::string range = spec.kind == ArgKind::kHex
                                ? "1-" + std::to_string(spec.max) + " bytes"
                                : std::to_string(spec.min) + "-" + std::to_string(spec.max);
        std::printf("  %-11s %-14s %s\n", spec.name, range.c_str(), spec.meaning);
    }
}

void print_motion_command_help(const MotionCommand& command) {
    std::printf("usage: %s %s %s\n\n%s\n%s", kGlobalUsage, command.name, command.synopsis,
                command.summary, command.help);
    // A subcommand that opens no port has no servo to stop, so the note on signals is left out.
    if (command.opens_no_port) return;
    std::printf(
        "\nCtrl-C or SIGTERM stops the motion within one frame; every servo holds the\n"
        "position it was sent last, and the status is 128 + the signal (130).\n");
}

int motion_usage_error(const MotionCommand& command, const std::string& problem) {
    std::fprintf(stderr, "halvo %s: %s\nusage: %s %s %s\nTry 'halvo %s --help'.\n", command.name,
                 problem.c_str(), kGlobalUsage, command.name, command.synopsis, command.name);
    return kUsageStatus;
}

int usage_error(const Command* command, const std::string& problem) {
    // The problem quotes the command line: its control bytes are shown escaped.
    const std::string shown = base::printable(problem);
    // A null command means the line was refused before a subcommand was settled on; the hint then
    // points to the program's help.
    if (command) {
        std::fprintf(stderr, "halvo %s: %s\nusage: %s\nTry 'halvo %s --help'.\n", command->name,
                     shown.c_str(), usage_line(*command).c_str(), command->name);
    } else {
        std::fprintf(stderr, "halvo: %s\nTry 'halvo --help'.\n", shown.c_str());
    }
    return kUsageStatus;
}

}  // namespace halvo_cli
