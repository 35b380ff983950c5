#include "help.h"

#include <cstdio>

#include "args.h"

namespace halvo_cli {
namespace {

const char kGlobalUsage[] = "halvo [--port DEVICE] [--trace]";
constexpr int kNameWidth = 30;

std::string usage_line(const Command& command) {
    std::string line = std::string(kGlobalUsage) + " " + command.name;
    const std::string synopsis = arg_synopsis(command);
    return synopsis.empty() ? line : line + " " + synopsis;
}

void list(const char* heading, const std::vector<Command>& table) {
    std::printf("\n%s\n", heading);
    for (const Command& c : table) {
        const std::string head = std::string(c.name) + " " + arg_synopsis(c);
        if (head.size() > kNameWidth)
            std::printf("  %s\n  %-*s %s\n", head.c_str(), kNameWidth, "", c.summary);
        else std::printf("  %-*s %s\n", kNameWidth, head.c_str(), c.summary);
    }
}

// The calls that open and close the subcommand's link, around its own.
std::string calls_text(const Command& command) {
    switch (command.family) {
        case Family::kController:
            return std::string("halvo_init, ") + command.calls + ", halvo_close";
        case Family::kIcs: return std::string("ics_init, ") + command.calls + ", ics_close";
        case Family::kNone: break;
    }
    return command.calls;
}

}  // namespace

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
        "  --port DEVICE  serial device, sim for the simulated robot, or a network\n"
        "                 port served by ser2net: tcp://HOST:PORT, rfc2217://HOST:PORT\n"
        "                 (default: $OSTRELIO_COM3, else the board layer's default)\n"
        "  --trace        print every exchange (\"send N bytes: ...\", \"recv N bytes: ...\")\n"
        "  --help         this text; after a subcommand, that subcommand's help\n",
        kGlobalUsage);
    list("Controller (opened with halvo_init):", controller_commands());
    list("ICS servos (opened with ics_init):", ics_commands());
    std::printf(
        "\nExit status: 0 done, 1 the library reported a failure (its message on\n"
        "stderr), 2 the command line was refused (nothing was opened or sent),\n"
        "3 standard output could not be written.\n");
}

void print_command_help(const Command& command) {
    std::printf("usage: %s\n\n%s\n", usage_line(command).c_str(), command.summary);
    std::printf("Calls: %s\n", calls_text(command).c_str());
    if (command.args.empty()) return;
    std::printf("\nArguments:\n");
    for (const ArgSpec& spec : command.args) {
        std::string range = spec.kind == ArgKind::kHex
                                ? "1-" + std::to_string(spec.max) + " bytes"
                                : std::to_string(spec.min) + "-" + std::to_string(spec.max);
        std::printf("  %-11s %-14s %s\n", spec.name, range.c_str(), spec.meaning);
    }
}

int usage_error(const Command* command, const std::string& problem) {
    if (command) {
        std::fprintf(stderr, "halvo %s: %s\nusage: %s\nTry 'halvo %s --help'.\n", command->name,
                     problem.c_str(), usage_line(*command).c_str(), command->name);
    } else {
        std::fprintf(stderr, "halvo: %s\nTry 'halvo --help'.\n", problem.c_str());
    }
    return kUsageStatus;
}

}  // namespace halvo_cli
