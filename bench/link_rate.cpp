// Exchanges per second of halvo_ack or halvo_read_analog through the
// library, libOstrelIO and termios to the robot on OSTRELIO_COM3 (run it
// under halvo-sim). bench/run sets it beside bench_raw_loop, which makes
// the same exchanges with no library at all.
#include <cstdio>
#include <cstring>

#include "bench_cli.h"
#include "halvo4.h"

namespace {

const char kUsage[] =
    "usage: bench_link_rate [--call ack|analog] [--seconds S | --calls N]\n"
    "\n"
    "Opens the controller link on OSTRELIO_COM3 and runs halvo_ack (4 bytes\n"
    "out, 8 back) or halvo_read_analog of port 1 (two exchanges of 10 bytes\n"
    "out, 15 back) N times or for S seconds (default 1 s), then prints\n"
    "  call NAME exchanges N seconds S rate EXCHANGES_PER_SECOND\n"
    "Run it under halvo-sim: halvo-sim -- bench_link_rate --call ack\n";

HalvoInstance g_link;

// One call; the exchanges it made, or -1.
int run_call(bench::Call call) {
    if (call == bench::Call::kAck) return halvo_ack(&g_link) < 0 ? -1 : 1;
    int value = 0;
    return halvo_read_analog(&g_link, &value, 1) < 0 ? -1 : 2;
}

int fail(const char* what) {
    const std::size_t n = std::strlen(g_link.error);
    std::fprintf(stderr, "bench_link_rate: %s: %s%s", what, g_link.error,
                 n > 0 && g_link.error[n - 1] == '\n' ? "" : "\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    bench::RunOptions options;
    const int parsed = bench::parse_options(
        argc, argv, bench::kTakesCall | bench::kTakesSeconds | bench::kTakesCalls, kUsage,
        &options);
    if (parsed >= 0) return parsed;

    if (halvo_init(&g_link) < 0) return fail("halvo_init");
    const bool measured = bench::measure_rate(options, [&options] {
        const int made = run_call(options.call);
        if (made < 0) fail(bench::call_name(options.call));
        return made;
    });
    if (!measured) return 1;
    halvo_close(&g_link);
    return 0;
}
