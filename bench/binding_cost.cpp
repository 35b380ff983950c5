// Per-call cost of the C++ API (halvo4.hpp) against the C call it wraps, on
// the in-process simulated robot without pacing (OSTRELIO_COM3=sim), so
// that the figure is the layers' own work and the robot model's, with no
// line time. The two sides alternate round by round on the same records
// and each round gives a ratio, so a change of the host's load falls on
// both; the median ratio is printed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "c_call_loop.h"
#include "halvo4.hpp"

namespace {

const char kUsage[] =
    "usage: bench_binding_cost [--rounds N] [--calls N]\n"
    "\n"
    "Opens a controller and an ICS link with halvo4.hpp on OSTRELIO_COM3 (meant\n"
    "for sim: the in-process robot, unpaced) and times halvo_ack,\n"
    "halvo_read_analog and ics_pos N calls at a time (default 2000), once through\n"
    "the C call and once through the C++ method, for N rounds (default 9),\n"
    "then prints one line per call:\n"
    "  call NAME c_ns C layer_ns CPP ratio CPP/C\n"
    "(medians over the rounds; the ratio is the median of the rounds' ratios).\n";

// Takes a copy because sorting reorders it. An even count averages the middle two, so 1, 2, 4, 9
// gives 3. The list must not be empty, which the minimum of one round ensures.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double time_loop(int calls, const std::function<void()>& call) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) call();
    const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / calls;
}

// A null value means the option came last; it is tested first because end is set only when strtol
// ran. Empty text parses as 0 and fails the range. On failure *out keeps its default.
bool number_option(const char* arg, const char* value, int* out) {
    char* end = nullptr;
    const long n = value ? std::strtol(value, &end, 10) : 0;
    if (!value || *end != '\0' || n < 1 || n > 1000000) {
        std::fprintf(stderr, "bench_binding_cost: %s takes a number from 1 to 1000000\n", arg);
        return false;
    }
    *out = static_cast<int>(n);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 9;
    int calls = 2000;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // The next argument is taken as the value before the name is known, so "--rounds 5" works
        // and "--rounds=5" is an unexpected argument.
        const char* value = i + 1 < argc ? argv[++i] : nullptr;
        if (arg == "--rounds") {
            if (!number_option("--rounds", value, &rounds)) return 2;
        } else if (arg == "--calls") {
            if (!number_option("--calls", value, &calls)) return 2;
        } else {
            std::fprintf(stderr, "bench_binding_cost: unexpected argument '%s' (try --help)\n",
                         arg.c_str());
            return 2;
        }
    }
    try {
        halvo::Controller robot;
        halvo::IcsLink line;
        struct Measured {
            const char* name;
            int which;
            std::function<void()> layer;
        };
        // Each row pairs a C call with the method that wraps it. Port 1, servo 6 and position 7500
        // must match the arguments in halvo_bench_c_loop, or the ratio compares different work.
        const Measured measured[] = {
            {"halvo_ack", kBenchAck, [&] { robot.ack(); }},
            {"halvo_read_analog", kBenchAnalog, [&] { robot.read_analog(1); }},
            {"ics_pos", kBenchIcsPos, [&] { line.pos(6, 7500); }},
        };
        for (const Measured& m : measured) {
            // Turns the C loop's -1 into an exception carrying the message of the record that was
            // used, so both sides fail through the same catch.
            auto c_side = [&] {
                const double ns =
                    halvo_bench_c_loop(&robot.record(), &line.record(), m.which, calls);
                if (ns < 0)
                    throw halvo::Error(
                        -1, m.which == kBenchIcsPos ? line.record().error : robot.record().error);
                return ns;
            };
            c_side();  // warm up both sides once
            time_loop(calls, m.layer);
            std::vector<double> c_ns, layer_ns, ratios;
            for (int r = 0; r < rounds; ++r) {
                double c = 0, layer = 0;
                // The order alternates so that neither side gains from regularly running second:
                // with 9 rounds, C goes first in five and the C++ method in four.
                if (r % 2 == 0) {
                    c = c_side();
                    layer = time_loop(calls, m.layer);
                } else {
                    layer = time_loop(calls, m.layer);
                    c = c_side();
                }
                c_ns.push_back(c);
                layer_ns.push_back(layer);
                // Dividing within the round cancels load that hit both sides. With C at 100, 200,
                // 100 and the layer at 110, 220, 150, the median ratio is 1.1, while the medians
                // 100 and 150 would suggest 1.5.
                ratios.push_back(layer / c);
            }
            std::printf("call %s c_ns %.1f layer_ns %.1f ratio %.3f\n", m.name, median(c_ns),
                        median(layer_ns), median(ratios));
        }
    } catch (const halvo::Error& error) {
        std::fprintf(stderr, "bench_binding_cost: %s\n", error.what());
        return 1;
    }
    return 0;
}
