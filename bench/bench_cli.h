// Command line, clock and output shared by the benchmark programs that
// bench/run starts under halvo-sim. Each prints one line of "name value"
// pairs on success, which the script reads; errors go to stderr.
#ifndef HALVO_BENCH_CLI_H
#define HALVO_BENCH_CLI_H

#include <functional>

namespace bench {

// The exchange a rate is measured on: the acknowledge packet (4 bytes out,
// 8 back: echo and reply) or the two memory reads of an analog input
// (10 bytes out, 15 back, twice), or one ICS position command to each of
// servos 1-N (3 bytes out, 6 back: a motion frame).
enum class Call { kAck, kAnalog, kPos };

struct RunOptions {
    Call call = Call::kAck;
    double seconds = 1.0;  // how long a rate is measured
    int calls = 0;         // how many calls to make; 0: as the program's help says
    int servos = 1;        // servos a kPos call moves
};

// Which options a program takes, as a mask.
enum : unsigned { kTakesCall = 1, kTakesSeconds = 2, kTakesCalls = 4, kTakesServos = 8 };

// Parses --call ack|analog|pos, --seconds S, --calls N (1 to 1000000),
// --servos N (1 to 31; those in
// `takes`) and --help, which prints `usage`. -1 to go on, else the exit
// status.
int parse_options(int argc, char** argv, unsigned takes, const char* usage, RunOptions* options);

// Seconds on the monotonic clock.
double now_seconds();

const char* call_name(Call call);

// Repeats one call (which returns the exchanges it made, or -1 after
// printing why it failed) options.calls times, or for options.seconds when
// that is 0, then prints "call NAME exchanges N seconds S rate R", R in
// exchanges per second. False when a call failed.
bool measure_rate(const RunOptions& options, const std::function<int()>& call);

}  // namespace bench

#endif
