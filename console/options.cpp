/*
 * Checks the command line strictly and fills in Options, whose initial values serve as the
 * defaults for whatever is not given. parse_options walks the arguments in pairs of option and
 * value, and leaves numbers to parse_int and port lists to parse_ports. The first bad argument
 * ends the walk with a message, and the options before it stay stored. An option given twice keeps
 * its last value.
 */
#include "options.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace console {
namespace {

// Takes a whole decimal number from low to high and leaves *out alone on failure. Empty text fails
// on *text, and "80x" fails because end stops at the x. A number too big for long comes back from
// strtol as the largest or smallest long, which the range check refuses for the limits used here.
bool parse_int(const char* text, int low, int high, int* out) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (!*text || *end || value < low || value > high) return false;
    *out = static_cast<int>(value);
    return true;
}

// "1,2,5" or "0-10" or a mix; ports 0-10, each once, ascending.
bool parse_ports(const std::string& text, std::vector<int>* out) {
    std::vector<bool> chosen(11, false);
    std::size_t start = 0;
    // The <= lets an empty last item be seen, so "" and "1," are refused. "0-2,5" gives "0-2" with
    // start 0, then "5" with start 4; start then becomes 6, past the size of 5, and the loop ends
    // with 0, 1, 2 and 5 chosen.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(',', start), text.size());
        const std::string item = text.substr(start, end - start);
        const std::size_t dash = item.find('-');
        int low = 0;
        int high = 0;
        // Without a dash, substr takes the whole item. A leading dash leaves an empty first
        // number, so "-3" is refused.
        if (!parse_int(item.substr(0, dash).c_str(), 0, 10, &low)) return false;
        high = low;
        // low is the lower limit here, so a backward range such as "5-3" is refused.
        if (dash != std::string::npos && !parse_int(item.substr(dash + 1).c_str(), low, 10, &high))
            return false;
        for (int port = low; port <= high; ++port) chosen[static_cast<std::size_t>(port)] = true;
        start = end + 1;
    }
    // Cleared only once the whole text has passed, so a bad list leaves the caller's ports as they
    // were.
    out->clear();
    for (int port = 0; port <= 10; ++port)
        if (chosen[static_cast<std::size_t>(port)]) out->push_back(port);
    return true;
}

}  // namespace

const char* usage() {
    return "usage: halvo-console [--port N] [--host ADDR] [--rate HZ] [--analog PORTS]\n"
           "                    [--record-limit KIB] [--robot FILE]\n"
           "A web page that shows and drives the robot on OSTRELIO_COM3 (sim for the\n"
           "simulated robot). Prints the page's URL, with its access token, on its\n"
           "first line, then serves until interrupted.\n"
           "  --port N     TCP port to listen on (default 8080; 0: any free port)\n"
           "  --host ADDR  address to listen on (default 127.0.0.1, this machine only;\n"
           "               any other address lets other machines reach the robot)\n"
           "  --rate HZ    live readings a second for the page, 0-50 (default 25;\n"
           "               0 reads the robot only when asked)\n"
           "  --analog PORTS  the analog inputs each reading takes, 0-10 as a list\n"
           "               and ranges (default 0-10; each costs 2 exchanges)\n"
           "  --record-limit KIB  a recording of the line from the page stops when\n"
           "               its file passes this many KiB (default 16384, 16 MiB)\n"
           "  --robot FILE the robot's description (YAML): its joints by name, their\n"
           "               limits and speeds (robots/sim-humanoid.yaml for the simulated\n"
           "               humanoid); without one the joints go by servo ID\n"
           "  --help       this text\n";
}

bool parse_options(int argc, char** argv, Options* options, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            // The walk goes on after --help, so a bad argument later in the line still makes the
            // call fail.
            options->help = true;
            continue;
        }
        // Checked before a value is looked for, so an unknown option at the end of the line is
        // reported as unknown, not as lacking a value. A new option must be added both here and to
        // the chain below, whose last branch takes whatever is left as --rate.
        const bool known = std::strcmp(arg, "--port") == 0 || std::strcmp(arg, "--host") == 0 ||
                           std::strcmp(arg, "--rate") == 0 || std::strcmp(arg, "--analog") == 0 ||
                           std::strcmp(arg, "--record-limit") == 0 ||
                           std::strcmp(arg, "--robot") == 0;
        if (!known) {
            *error = std::string("unknown option '") + arg + "' (try --help)";
            return false;
        }
        if (i + 1 >= argc) {
            *error = std::string(arg) + " needs a value";
            return false;
        }
        // The next argument is the value whatever it looks like, even if it begins with dashes.
        const char* value = argv[++i];
        if (std::strcmp(arg, "--robot") == 0) {
            if (!*value) {
                *error = "--robot needs a file";
                return false;
            }
            options->robot = value;
        } else if (std::strcmp(arg, "--host") == 0) {
            if (!*value) {
                *error = "--host needs an address";
                return false;
            }
            options->host = value;
        } else if (std::strcmp(arg, "--port") == 0) {
            if (!parse_int(value, 0, 65535, &options->port)) {
                *error = std::string("--port ") + value + ": not a port number (0-65535)";
                return false;
            }
        } else if (std::strcmp(arg, "--analog") == 0) {
            if (!parse_ports(value, &options->analog)) {
                *error = std::string("--analog ") + value + ": not a list of analog ports 0-10";
                return false;
            }
        } else if (std::strcmp(arg, "--record-limit") == 0) {
            // The upper limit is 4 GiB counted in KiB, which fits an int; the same size in bytes
            // would not fit 32 bits.
            if (!parse_int(value, 1, 4 * 1024 * 1024, &options->record_limit_kib)) {
                *error = std::string("--record-limit ") + value + ": not a size of 1-4194304 KiB";
                return false;
            }
        } else if (!parse_int(value, 0, 50, &options->rate_hz)) {
            *error = std::string("--rate ") + value + ": not a rate of 0-50 a second";
            return false;
        }
    }
    return true;
}

bool is_loopback(const std::string& host) {
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

}  // namespace console
