// The motion player on the line in OSTRELIO_COM3 (sim:pace in-process, or
// halvo-sim's pty): one trajectory over servos 1-N, played back to back or
// at a fixed rate, and what its frames show. bench/motion reads the line.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_cli.h"
#include "halvo4.h"
#include "halvo4_motion.hpp"

namespace {

const char kUsage[] =
    "usage: bench_motion_rate [--servos N] [--seconds S] [--rate HZ] [--reply-timeout-us US]\n"
    "                         [--loop]\n"
    "\n"
    "Opens the ICS link on OSTRELIO_COM3 and plays a linear motion of S seconds\n"
    "(default 2) over servos 1-N (default 20, each 7000 to 8000), frames back to\n"
    "back or HZ a second, then prints\n"
    "  servos N frames F seconds S fps R late L p99_late_ms P cpu C wall W\n"
    "fps: frames over the play's wall time; p99_late_ms: the 99th percentile of\n"
    "a frame's start after its deadline; cpu: the process's CPU seconds over\n"
    "the play (wall W). A servo that misses its reply timeout (default the\n"
    "player's, from the line; 20000 us for --loop) ends the run with status 1.\n"
    "--loop: no player; a hand-written loop of ics_trx_timeout position requests,\n"
    "servo after servo, for S seconds, back to back or sleeping until each\n"
    "frame's time at --rate (the library's own rate and CPU).\n";

// The reference for the player in-process: the same exchanges through the
// library with nothing around them.
double cpu_seconds() {
    // RUSAGE_SELF sums user and system time over all threads of the process; the callers use only
    // the difference between two readings.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Sends every servo the same position, frame after frame, so no motion is computed between
// exchanges. The first servo that does not answer ends it with 1 and no figures; main closes the
// link.
int hand_loop(ICSData* link, int servos, double seconds, double rate, int reply_timeout_us) {
    long frames = 0;
    const double cpu_start = cpu_seconds();
    const double start = bench::now_seconds();
    double now = start;
    while (now - start < seconds) {
        if (rate > 0) {  // a plain sleep until the frame's deadline
            // Deadlines are counted from the start, not from the frame before, so a late frame
            // does not push back those after it: at 50 Hz frame 10 is due at 0.2 s however long
            // frame 9 took. A frame already past its time starts at once.
            const double due = start + static_cast<double>(frames) / rate;
            if (due > now) std::this_thread::sleep_for(std::chrono::duration<double>(due - now));
        }
        for (int id = 1; id <= servos; ++id) {
            link->swap[0] = static_cast<unsigned char>(0x80 | id);
            // 0x3A and 0x4C are the 7-bit halves of position 7500 (58 * 128 + 76).
            link->swap[1] = 0x3A;
            link->swap[2] = 0x4C;
            if (ics_trx_timeout(link, 3, 3, reply_timeout_us) != 3) {
                std::fprintf(stderr, "bench_motion_rate: servo %d did not answer\n", id);
                return 1;
            }
        }
        ++frames;
        now = bench::now_seconds();
    }
    // The elapsed time is used, not the seconds asked for, because the last frame can end after
    // them.
    std::printf("servos %d frames %ld seconds %.3f fps %.2f cpu %.3f wall %.3f\n", servos, frames,
                now - start, static_cast<double>(frames) / (now - start), cpu_seconds() - cpu_start,
                now - start);
    return 0;
}

// Takes both --name VALUE and --name=VALUE; the first form moves *i on to the value. A name
// without a value gives false, so main reports it as unexpected, while a value that is no number
// or out of range exits with 2.
bool number_option(int* i, int argc, char** argv, const char* name, double low, double high,
                   double* out) {
    const std::string arg = argv[*i];
    const std::string flag = std::string("--") + name;
    const char* text = nullptr;
    if (arg == flag && *i + 1 < argc) text = argv[++*i];
    else if (arg.rfind(flag + "=", 0) == 0) text = argv[*i] + flag.size() + 1;
    if (!text) return false;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // end == text catches an empty value, which strtod turns into 0 and --rate would accept; the
    // negated range also refuses NaN.
    if (end == text || *end != '\0' || !(value >= low && value <= high)) {
        std::fprintf(stderr, "bench_motion_rate: --%s takes %g to %g, not '%s'\n", name, low, high,
                     text);
        std::exit(2);
    }
    *out = value;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    double servos = 20;
    double seconds = 2;
    double rate = 0;
    // Starts from the player's own default, so leaving the option out changes nothing for the
    // player.
    double reply_timeout_us = halvo::motion::PlayOptions().reply_timeout_us;
    bool loop = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::printf("%s", kUsage);
            return 0;
        }
        if (std::strcmp(argv[i], "--loop") == 0) {
            loop = true;
            continue;
        }
        if (!number_option(&i, argc, argv, "servos", 1, 31, &servos) &&
            !number_option(&i, argc, argv, "seconds", 0.01, 600, &seconds) &&
            !number_option(&i, argc, argv, "rate", 0, 1000, &rate) &&
            !number_option(&i, argc, argv, "reply-timeout-us", 1, 1000000, &reply_timeout_us)) {
            std::fprintf(stderr, "bench_motion_rate: unexpected argument '%s' (try --help)\n",
                         argv[i]);
            return 2;
        }
    }
    halvo::motion::Trajectory trajectory;
    std::map<int, int> from;
    std::map<int, int> to;
    for (int id = 1; id <= static_cast<int>(servos); ++id) {
        from[id] = 7000;
        to[id] = 8000;
    }
    // The step keyframe at 0 fixes where the line starts; the second is reached at seconds * 1000,
    // keyframe times being in milliseconds.
    trajectory.add_keyframe(0, from, halvo::motion::Profile::step);
    trajectory.add_keyframe(seconds * 1000, to, halvo::motion::Profile::linear);

    ICSData link{};
    if (ics_init(&link) < 0) {
        std::fprintf(stderr, "bench_motion_rate: ics_init: %s\n", link.error);
        return 1;
    }
    if (loop) {
        // The hand-written loop waits a fixed time: it cannot follow the line.
        const int loop_timeout_us =
            reply_timeout_us > 0 ? static_cast<int>(reply_timeout_us) : 20000;
        const int status =
            hand_loop(&link, static_cast<int>(servos), seconds, rate, loop_timeout_us);
        ics_close(&link);
        return status;
    }
    halvo::motion::Player player;
    halvo::motion::PlayOptions options;
    options.rate_hz = rate;
    // A missing servo has to end the play: the waits for its replies would otherwise become part
    // of the measured rate.
    options.on_missing = halvo::motion::OnMissing::stop;
    options.reply_timeout_us = static_cast<int>(reply_timeout_us);
    const double cpu_start = cpu_seconds();
    const double start = bench::now_seconds();
    const halvo::motion::PlayResult result = player.play(&link, trajectory, options);
    const double wall = bench::now_seconds() - start;
    const double cpu = cpu_seconds() - cpu_start;
    // Closed before the result is looked at, so both ways out below leave the link closed.
    ics_close(&link);
    // The test for no frames also protects the percentile below, where late.size() - 1 would wrap
    // around for an empty list.
    if (!result.error.empty() || result.frames.empty()) {
        std::fprintf(stderr, "bench_motion_rate: %s\n",
                     result.error.empty() ? "no frames" : result.error.c_str());
        return 1;
    }
    std::vector<double> late;
    // A frame that starts before its deadline counts as 0 late, not as negative.
    for (const halvo::motion::Frame& f : result.frames)
        late.push_back(std::max(0.0, f.t_ms - f.deadline_ms));
    std::sort(late.begin(), late.end());
    // Nearest rank, turned into an index from 0: with 250 frames ceil(247.5) = 248 gives index
    // 247; with one frame it gives 0.
    const std::size_t p99 =
        std::min(late.size() - 1, static_cast<std::size_t>(std::ceil(0.99 * late.size())) - 1);
    std::printf(
        "servos %d frames %zu seconds %.3f fps %.2f late %d p99_late_ms %.3f cpu %.3f wall %.3f\n",
        static_cast<int>(servos), result.frames.size(), seconds,
        static_cast<double>(result.frames.size()) / wall, result.late_frames, late[p99], cpu, wall);
    return 0;
}
