// Figure 11a on the line in OSTRELIO_COM3 (halvo-sim with a line kind): the
// scan, a motion of N servos played by the player and the same exchanges
// made by a hand-written loop, and every reply that was credited to
// another servo. Each servo moves inside a band of its own, so a position
// reported outside its band is another servo's reply (or noise taken for
// one).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_cli.h"
#include "halvo4.h"
#include "halvo4_motion.hpp"

namespace {

namespace motion = halvo::motion;

const char kUsage[] =
    "usage: bench_line_kinds [--servos N] [--seconds S]\n"
    "\n"
    "On the ICS link of OSTRELIO_COM3, a robot with servos 1-N (default 20):\n"
    "  scan ids exact|wrong found F damaged D late L seconds T\n"
    "  player fps R whole_per_s P frames F bad B late L missing M wrong W\n"
    "  loop fps R whole_per_s P frames F bad B wrong W\n"
    "the scan with the wait from the line; a linear motion of S seconds\n"
    "(default 3), back to back, each servo within a band of its own (brought\n"
    "there first), played by the player (its default wait) and then by a\n"
    "hand-written loop of ics_trx_timeout position requests computing the same\n"
    "positions (a 20 ms wait); whole_per_s: whole replies a second; wrong:\n"
    "replies taken for a servo whose band they are not in.\n";

// Middles lie 380 apart and in_band accepts 102 either way, so 176 units separate one servo's
// accepted range from the next and a neighbour's in-band position is not taken for this servo's
// own. Changing kSwing or kBand must keep that gap.
constexpr int kBand = 380;   // each servo's band
constexpr int kSwing = 100;  // how far it moves either way of the band's middle

// Ids count from 1: servo 1 has its middle at 3700, servo 20 at 10920, so 20 servos together span
// 3600 to 11020.
int middle(int id) { return 3700 + kBand * (id - 1); }
bool in_band(int id, int position) {
    return position >= middle(id) - kSwing - 2 && position <= middle(id) + kSwing + 2;
}
// The hand-written loop's counterpart of the player's linear motion. The clamp to 1 matters in the
// last frame, where the clock can pass the end between two servos; adding 0.5 before the cast
// rounds, since positions here are positive. Servo 1 at a quarter of the time gets 3600 + 50 =
// 3650.
int position_at(int id, double t, double seconds) {
    const double u = t >= seconds ? 1 : t / seconds;
    return static_cast<int>(middle(id) - kSwing + 2 * kSwing * u + 0.5);
}

// Exact needs the right number of servos and, in this order, the ids 1, 2, 3 and so on; the
// comparison stops at the first id out of place.
int scan(ICSData* link, int servos) {
    const double start = bench::now_seconds();
    const motion::ScanReport r = motion::scan_report(link);
    const double took = bench::now_seconds() - start;
    bool exact = static_cast<int>(r.servos.size()) == servos;
    for (std::size_t i = 0; exact && i < r.servos.size(); ++i)
        exact = r.servos[i].id == static_cast<int>(i) + 1;
    std::printf("scan ids %s found %zu damaged %zu late %d seconds %.3f\n",
                exact ? "exact" : "wrong", r.servos.size(), r.damaged_ids.size(), r.late_replies,
                took);
    return exact ? 0 : 1;
}

// Each servo to the start of its band, and time to get there.
void into_bands(ICSData* link, int servos) {
    std::map<int, int> from;
    for (int id = 1; id <= servos; ++id) from[id] = middle(id) - kSwing;
    motion::go_to(link, from, 500, motion::Profile::linear);
    // Two step keyframes with the same positions keep the start commanded for another 300 ms, so
    // the servos have time to settle before a measurement starts.
    motion::Trajectory hold;
    hold.add_keyframe(0, from, motion::Profile::step);
    hold.add_keyframe(300, from, motion::Profile::step);
    motion::Player().play(link, hold);
}

void player(ICSData* link, int servos, double seconds) {
    motion::Trajectory t;
    std::map<int, int> from;
    std::map<int, int> to;
    for (int id = 1; id <= servos; ++id) {
        from[id] = middle(id) - kSwing;
        to[id] = middle(id) + kSwing;
    }
    t.add_keyframe(0, from, motion::Profile::step);
    t.add_keyframe(seconds * 1000, to, motion::Profile::linear);
    motion::PlayOptions options;
    long wrong = 0;
    long whole = 0;
    // Runs during play() and writes the two counters by reference, so both must outlive that call.
    // ids and f.reported are parallel; a negative entry means no whole reply and counts neither as
    // whole nor as wrong.
    options.on_frame = [&wrong, &whole](const std::vector<int>& ids, const motion::Frame& f) {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (f.reported[i] < 0) continue;
            ++whole;
            if (!in_band(ids[i], f.reported[i])) ++wrong;
        }
    };
    const double start = bench::now_seconds();
    const motion::PlayResult r = motion::Player().play(link, t, options);
    const double wall = bench::now_seconds() - start;
    std::printf(
        "player fps %.3f whole_per_s %.1f frames %zu bad %d late %d missing %zu wrong %ld\n",
        static_cast<double>(r.frames_sent) / wall, static_cast<double>(whole) / wall, r.frames_sent,
        r.bad_replies, r.late_replies, r.missing_ids.size(), wrong);
}

void loop(ICSData* link, int servos, double seconds) {
    long frames = 0;
    long bad = 0;
    long whole = 0;
    long wrong = 0;
    const double start = bench::now_seconds();
    // The clock is checked only between frames, so a frame begun in time still goes to every servo
    // and the wall time can end a little above seconds.
    for (double now = start; now - start < seconds; now = bench::now_seconds()) {
        for (int id = 1; id <= servos; ++id) {
            const int position = position_at(id, bench::now_seconds() - start, seconds);
            // An ICS position request: 0x80 plus the id, then the position in two groups of 7
            // bits, high first. 3700 goes out as 0x1C, 0x74, since 28 * 128 + 116 = 3700. The
            // reply lands in the same buffer.
            link->swap[0] = static_cast<unsigned char>(0x80 | id);
            link->swap[1] = static_cast<unsigned char>((position >> 7) & 0x7F);
            link->swap[2] = static_cast<unsigned char>(position & 0x7F);
            const int n = ics_trx_timeout(link, 3, 3, 20000);
            if (n != 3) {
                ++bad;
                continue;
            }
            // Taken as the hand-written loop would: three bytes came.
            const int reported = (link->swap[1] << 7) | link->swap[2];
            ++whole;
            if (!in_band(id, reported)) ++wrong;
        }
        ++frames;
    }
    const double wall = bench::now_seconds() - start;
    std::printf("loop fps %.3f whole_per_s %.1f frames %ld bad %ld wrong %ld\n",
                static_cast<double>(frames) / wall, static_cast<double>(whole) / wall, frames, bad,
                wrong);
}

// False leaves *i alone, so main can try the next name; on a match *i moves to the value and
// main's own ++i passes it. A name with no value after it also gives false.
bool number(int* i, int argc, char** argv, const char* name, double low, double high, double* out) {
    if (std::strcmp(argv[*i], name) != 0 || *i + 1 >= argc) return false;
    char* end = nullptr;
    const double value = std::strtod(argv[*i + 1], &end);
    // The negated range also refuses a NaN, which fails both comparisons.
    if (*end != '\0' || !(value >= low && value <= high)) {
        std::fprintf(stderr, "bench_line_kinds: %s takes %g to %g\n", name, low, high);
        std::exit(2);
    }
    *out = value;
    ++*i;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    double servos = 20;
    double seconds = 3;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::printf("%s", kUsage);
            return 0;
        }
        if (!number(&i, argc, argv, "--servos", 1, 20, &servos) &&
            !number(&i, argc, argv, "--seconds", 0.1, 60, &seconds)) {
            std::fprintf(stderr, "bench_line_kinds: unexpected argument '%s' (try --help)\n",
                         argv[i]);
            return 2;
        }
    }
    ICSData link{};
    if (ics_init(&link) < 0) {
        std::fprintf(stderr, "bench_line_kinds: ics_init: %s\n", link.error);
        return 2;
    }
    const int n = static_cast<int>(servos);
    int status = 0;
    // A wrong scan leaves status 1 and the motions still run; an exception makes it 2. Catching
    // here means the link is closed either way.
    try {
        status = scan(&link, n);
        into_bands(&link, n);
        player(&link, n, seconds);
        // The player left the servos at the far end of their bands; the loop has to start from the
        // same place as the player did.
        into_bands(&link, n);
        loop(&link, n, seconds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_line_kinds: %s\n", e.what());
        status = 2;
    }
    ics_close(&link);
    return status;
}
