/*
 * Parses the command line of the two diagnostic subcommands and hands the result to run_ports or
 * run_doctor. The arguments are read twice: a first pass only finds the subcommand's name, so that
 * any other name can return -1 with nothing printed, and a second pass fills a DiagLine. Problems
 * go through one helper whose result becomes the exit status. Checks that need the whole line,
 * such as a PORT without --probe, wait until the second pass is over.
 */
#include "diag_commands.h"

#include <cstdio>
#include <cstring>

#include "args.h"
#include "help.h"

namespace halvo_cli {
namespace {

// Both usage texts must end in a newline, because refuse prints its hint straight after them.
const char kPortsUsage[] =
    "usage: halvo ports [--json] [--probe [--timeout MS] [PORT...]] [--root DIR]\n";
const char kDoctorUsage[] = "usage: halvo doctor [PORT] [--port DEVICE] [--root DIR]\n";

// The help text is itself the printf format, so a percent sign added to it must be doubled.
// Callers pass only ports or doctor, so the else branch stands for doctor.
void print_help(const std::string& command) {
    if (command == "ports") {
        std::printf(
            "%s\n"
            "Lists every serial port: device, kind (usb, uart, bluetooth, pty), USB vendor\n"
            "and product IDs, manufacturer, product, serial number, latency timer and the\n"
            "stable name under /dev/serial/by-id.\n"
            "\n"
            "  --json        the same as JSON: {\"version\": 1, \"ports\": [...]}, its fields\n"
            "                named in docs/serial-port.md\n"
            "  --probe       open each PORT (default: every USB adapter) nobody holds,\n"
            "                for this program alone and briefly, send the acknowledge\n"
            "                packet, put its settings back, and say where a controller\n"
            "                answered; PORT may be a halvo-sim --link path, sim or a\n"
            "                network port. A port in use or the system's console is\n"
            "                never opened\n"
            "  --timeout MS  the probe's wait for the acknowledge (1-1000, default 50)\n"
            "  --root DIR    read sysfs and /dev under DIR (a test's tree)\n"
            "\n"
            "Exit status: 0 (with --probe: a controller answered), 1 none answered or the\n"
            "list could not be read, 2 the command line was refused.\n",
            kPortsUsage);
    } else {
        std::printf(
            "%s\n"
            "Checks the port (default: $OSTRELIO_COM3, else the board layer's default)\n"
            "one step a line: it exists, you may open it, nobody else holds it, the line\n"
            "settings (115200 8E1, parity checked) are kept, a USB adapter's latency\n"
            "timer, the echo of the half-duplex line, the controller's acknowledge and\n"
            "options word, the ICS servos that answer. On a network port: the name, the\n"
            "connection, the server's mode, the echo and its round trip, the controller\n"
            "and the servos. Where a check fails, the fix.\n"
            "\n"
            "Exit status: 0 the line is usable for the controller and the servos, 1 it\n"
            "is not, 2 the command line was refused.\n",
            kDoctorUsage);
    }
}

int refuse(const std::string& command, const std::string& problem) {
    std::fprintf(stderr, "halvo %s: %s\n%sTry 'halvo %s --help'.\n", command.c_str(),
                 problem.c_str(), command == "ports" ? kPortsUsage : kDoctorUsage, command.c_str());
    return kUsageStatus;
}

// The option's value: "--name VALUE" or "--name=VALUE".
bool option_value(int argc, char** argv, int* i, const char* name, std::string* value) {
    // Takes "--root=DIR" from one word and "--root DIR" from two, moving *i onto the value so that
    // the caller's loop steps past it. A missing value still returns true with an empty string,
    // which the caller has to refuse.
    const std::string word = argv[*i];
    const std::string with_equals = std::string(name) + "=";
    if (word.rfind(with_equals, 0) == 0) {
        *value = word.substr(with_equals.size());
        return true;
    }
    if (word != name) return false;
    *value = *i + 1 < argc ? argv[++*i] : "";
    return true;
}

// The subcommand's name: the first word that is neither an option nor the
// value of --port.
std::string subcommand(int argc, char** argv) {
    // Must know each option that takes a separate value: in "--timeout 80 ports" it steps over 80,
    // which would otherwise be returned as the name. The "--timeout=80" spelling is one word
    // starting with a dash and needs no step.
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--") return i + 1 < argc ? argv[i + 1] : "";
        if (word == "--port" || word == "--root" || word == "--timeout") ++i;
        else if (word.empty() || word[0] != '-') return argv[i];
    }
    return "";
}

}  // namespace

int run_diag_command(int argc, char** argv) {
    const std::string command = subcommand(argc, argv);
    if (command != "ports" && command != "doctor") return -1;
    DiagLine line;
    bool named = false;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        std::string value;
        // Only the first match is the name, so a later word with the same text is taken as a PORT.
        if (!named && word == command) {
            named = true;
        } else if (word == "--help" || word == "-h") {
            line.help = true;
        } else if (word == "--json" && command == "ports") {
            line.json = true;
        } else if (word == "--probe" && command == "ports") {
            line.probe = true;
        } else if (word == "--trace") {
            // accepted as everywhere; the diagnostics print their own findings
        } else if (option_value(argc, argv, &i, "--root", &value)) {
            if (value.empty()) return refuse(command, "--root needs a DIR");
            line.root = value;
        } else if (option_value(argc, argv, &i, "--port", &value)) {
            if (value.empty()) return refuse(command, "--port needs a DEVICE");
            line.port_option = value;
        } else if (command == "ports" && option_value(argc, argv, &i, "--timeout", &value)) {
            // Checked as 64 bits first, so the cast to int only sees 1 to 1000. Under doctor this
            // branch is not tried and --timeout ends as an unknown option.
            std::int64_t ms = 0;
            if (!parse_number(value, &ms) || ms < 1 || ms > 1000)
                return refuse(command, "--timeout: '" + value + "' is not 1-1000 ms");
            line.timeout_ms = static_cast<int>(ms);
        } else if (word.rfind("--", 0) == 0) {
            return refuse(command, "unknown option '" + word + "'");
        } else {
            line.ports.push_back(word);
        }
    }
    // Help waits for the end of the loop, so an unknown option is refused even beside --help,
    // while "doctor A B --help" prints the help before the number of ports is checked.
    if (line.help) {
        print_help(command);
        return 0;
    }
    if (command == "ports") {
        if (!line.ports.empty() && !line.probe)
            return refuse(command, "ports to try go with --probe");
        return run_ports(line);
    }
    if (line.ports.size() > 1) return refuse(command, "one PORT at a time");
    // run_doctor would take the positional PORT and drop the other, so giving both is refused
    // here.
    if (!line.ports.empty() && !line.port_option.empty())
        return refuse(command, "PORT and --port both given");
    return run_doctor(line);
}

void print_diag_summary() {
    std::printf(
        "\nFinding the robot (see 'halvo ports --help', 'halvo doctor --help'):\n"
        "  ports [--json] [--probe [PORT...]]\n"
        "                                 the serial ports, and where a controller answers\n"
        "  doctor [PORT]                  every check from the device to the servos, with fixes\n");
}

}  // namespace halvo_cli
