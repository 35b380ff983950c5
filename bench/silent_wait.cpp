// CPU time against wall time while halvo_ack waits for a robot that does
// not answer (run it under halvo-sim --silent). The library's timed read
// polls the receive FIFO and the clock; this shows whether the board layer
// lets that poll sleep or makes it spin a core (which scores 1.0).
#include <sys/resource.h>

#include <cstdio>
#include <cstring>

#include "bench_cli.h"
#include "halvo4.h"

namespace {

const char kUsage[] =
    "usage: bench_silent_wait [--calls N]\n"
    "\n"
    "Opens the controller link on OSTRELIO_COM3 to a robot that only echoes,\n"
    "then runs halvo_ack N times (default 1), each waiting out the one-second\n"
    "reply timeout, and prints the process's CPU time against the wall time:\n"
    "  calls N wall S cpu S ratio CPU_PER_WALL\n"
    "Run it under halvo-sim: halvo-sim --silent -- bench_silent_wait\n";

const char kNoAck[] = "Invalid ACK byte from robot.";

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// True when the call timed out as it should against a silent robot.
bool waited_out(int result, const HalvoInstance& link, const char* call) {
    if (result == -1 && std::strcmp(link.error, kNoAck) == 0) return true;
    std::fprintf(stderr,
                 "bench_silent_wait: %s gave %d (%s), not the timeout of a silent robot; "
                 "run it under halvo-sim --silent\n",
                 call, result, result == 0 ? "the robot answered" : link.error);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    bench::RunOptions options;
    const int parsed = bench::parse_options(argc, argv, bench::kTakesCalls, kUsage, &options);
    if (parsed >= 0) return parsed;

    static HalvoInstance link;
    // The open's own acknowledge times out too, and leaves the port open.
    if (!waited_out(halvo_init(&link), link, "halvo_init")) return 1;

    const double cpu_start = cpu_seconds();
    const double wall_start = bench::now_seconds();
    const int calls = options.calls > 0 ? options.calls : 1;
    for (int i = 0; i < calls; ++i) {
        if (!waited_out(halvo_ack(&link), link, "halvo_ack")) return 1;
    }
    const double wall = bench::now_seconds() - wall_start;
    const double cpu = cpu_seconds() - cpu_start;
    std::printf("calls %d wall %.3f cpu %.4f ratio %.4f\n", calls, wall, cpu, cpu / wall);
    halvo_close(&link);
    return 0;
}
