/*
 * Gives benchmark programs a common option parser, a steady clock and a timed loop. parse_options
 * walks argv, tries the options that the takes mask allows and stores accepted values in
 * RunOptions; measure_rate then repeats the caller's function as those options say and prints the
 * rate line. A bad argument ends in refuse, whose 2 becomes the exit status, while a failed call
 * just makes measure_rate return false, leaving the message to the caller's function.
 */
#include "bench_cli.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace bench {
namespace {

// The whole text must be a number: "" and "5x" fail, while "1e3" gives 1000.
bool parse_number(const char* text, double* value) {
    char* end = nullptr;
    *value = std::strtod(text, &end);
    return end != text && *end == '\0';
}

// The value of an option, either "--name=value" or "--name value".
const char* option_value(const std::string& arg, const char* name, int* i, int argc, char** argv) {
    const std::string flag = std::string("--") + name;
    // The separate form moves *i on, so the caller's loop skips the value. A missing value comes
    // back as "", which each option then refuses with its own message.
    if (arg == flag) return *i + 1 < argc ? argv[++*i] : "";
    if (arg.rfind(flag + "=", 0) == 0) return argv[*i] + flag.size() + 1;
    return nullptr;
}

int refuse(const char* program, const std::string& what) {
    std::fprintf(stderr, "%s: %s (try --help)\n", program, what.c_str());
    return 2;
}

}  // namespace

int parse_options(int argc, char** argv, unsigned takes, const char* usage, RunOptions* options) {
    const char* slash = std::strrchr(argv[0], '/');
    const char* program = slash ? slash + 1 : argv[0];
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = nullptr;
        double number = 0;
        if (arg == "--help" || arg == "-h") {
            std::printf("%s", usage);
            return 0;
        }
        // A null value means the argument is some other option, so the chain goes on. An option
        // outside takes is not tried and ends as an unexpected argument.
        if ((takes & kTakesCall) && (value = option_value(arg, "call", &i, argc, argv))) {
            if (std::strcmp(value, "ack") == 0) options->call = Call::kAck;
            else if (std::strcmp(value, "analog") == 0) options->call = Call::kAnalog;
            else if (std::strcmp(value, "pos") == 0 && (takes & kTakesServos))
                options->call = Call::kPos;
            else
                return refuse(program, std::string("--call takes ack or analog") +
                                           ((takes & kTakesServos) ? " or pos" : "") + ", not '" +
                                           value + "'");
        } else if ((takes & kTakesSeconds) &&
                   (value = option_value(arg, "seconds", &i, argc, argv))) {
            if (!parse_number(value, &number) || number <= 0 || number > 600)
                return refuse(program, "--seconds takes a number of seconds above 0, at most 600");
            options->seconds = number;
        } else if ((takes & kTakesCalls) && (value = option_value(arg, "calls", &i, argc, argv))) {
            // The range is tested before the cast, so 1e12 never reaches an int that cannot hold
            // it; the comparison then refuses fractions, as 2.5 becomes 2.
            if (!parse_number(value, &number) || number < 1 || number > 1000000 ||
                number != static_cast<int>(number))
                return refuse(program, "--calls takes a whole number from 1 to 1000000");
            options->calls = static_cast<int>(number);
        } else if ((takes & kTakesServos) &&
                   (value = option_value(arg, "servos", &i, argc, argv))) {
            if (!parse_number(value, &number) || number < 1 || number > 31 ||
                number != static_cast<int>(number))
                return refuse(program, "--servos takes a whole number from 1 to 31");
            options->servos = static_cast<int>(number);
        } else {
            return refuse(program, "unexpected argument '" + arg + "'");
        }
    }
    return -1;
}

double now_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

const char* call_name(Call call) {
    switch (call) {
        case Call::kAck: return "ack";
        case Call::kAnalog: return "analog";
        case Call::kPos: break;
    }
    return "pos";
}

bool measure_rate(const RunOptions& options, const std::function<int()>& call) {
    long exchanges = 0;
    const double start = now_seconds();
    const double end = start + options.seconds;
    double now = start;
    for (int done = 0;;) {
        const int made = call();
        if (made < 0) return false;
        exchanges += made;
        now = now_seconds();
        // A positive calls overrides seconds, and it counts calls, not exchanges: 5 calls of 2
        // exchanges print 10. The test follows the call, so at least one is made and a timed run
        // may pass its end; the rate uses the time really spent.
        if (options.calls > 0 ? ++done == options.calls : now >= end) break;
    }
    std::printf("call %s exchanges %ld seconds %.3f rate %.1f\n", call_name(options.call),
                exchanges, now - start, exchanges / (now - start));
    return true;
}

}  // namespace bench
