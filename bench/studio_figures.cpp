// Figure 12, the motion studio's engine (bench/run --only 12): time-scaling
// against each joint's limits, blending through via-points at the line's
// rate, teaching 22 free servos at the line's rate and playing it back, and
// the memory of a long motion. Each mode prints one figure line; the line
// is in OSTRELIO_COM3 (the in-process simulated robot).
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "halvo4.h"
#include "halvo4_motion.hpp"

namespace {

namespace m = halvo::motion;
using m::Profile;

// One ics_pos on the line: 3 bytes out and 3 back at 11 bits a byte, 115200 baud.
constexpr double kExchangeUs = 6 * 11 * 1e6 / 115200;

const char kUsage[] =
    "usage: bench_studio scaling|blend|teach|memory ROBOT.yaml [SECONDS]\n"
    "Prints figure 12's lines (see bench/run --help); the line is OSTRELIO_COM3.\n";

const char* verdict(bool pass) { return pass ? "PASS" : "MISS"; }

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// ---- 12a -------------------------------------------------------------

// Samples the path every 0.25 ms: speeds and accelerations beyond a
// servo's limits (1% for the sampling), linear corners left to the servo.
int beyond(const m::Trajectory& t, const m::LimitTable& limits) {
    int count = 0;
    // Speeds and accelerations are differences over h on either side of a sample; the loop starts
    // at h and stops short of duration - h, so every point read lies inside the motion.
    const double h = 0.25;
    for (const auto& [id, l] : limits) {
        // A negative position means the motion has none for this servo.
        if (t.exact_at(id, 0) < 0) continue;
        for (double at = h; at + h < t.duration_ms(); at += h) {
            const double v = (t.exact_at(id, at + h) - t.exact_at(id, at - h)) / (2 * h);
            if (std::fabs(v) > l.max_speed * 1.01) ++count;
            // The first keyframe later than this moment ends the segment the sample is in, and its
            // profile shapes that segment.
            const auto k =
                std::upper_bound(t.keyframes().begin(), t.keyframes().end(), at,
                                 [](double x, const m::Keyframe& key) { return x < key.t_ms; });
            if (k == t.keyframes().end() || k->profile == Profile::linear) continue;
            const double near = std::min(at - std::prev(k)->t_ms, k->t_ms - at);
            if (near < 2 * h) continue;  // a segment's end: its neighbour's own curve
            const double a =
                (t.exact_at(id, at + h) - 2 * t.exact_at(id, at) + t.exact_at(id, at - h)) /
                (h * h);
            if (std::fabs(a) > l.max_accel * 1.01) ++count;
        }
    }
    return count;
}

// The shortest a piece (keyframes first..last) can take within the limits,
// by bisection on an even stretch of its own, independent of the engine's
// closed forms.
double shortest_piece(const m::Trajectory& t, std::size_t first, std::size_t last,
                      const m::LimitTable& limits) {
    m::Trajectory piece;
    std::map<int, int> start;
    // Every servo of the motion gets a start, worked out at that moment, even one the keyframe
    // itself does not name.
    for (int id : t.ids()) start[id] = t.position_at(id, t.keyframes()[first].t_ms);
    piece.add_keyframe(0, start, Profile::step);
    for (std::size_t i = first + 1; i <= last; ++i)
        piece.add_keyframe(t.keyframes()[i].t_ms - t.keyframes()[first].t_ms,
                           t.keyframes()[i].positions, t.keyframes()[i].profile);
    // A piece within its limits keeps its time: shortest means the least stretch, not the fastest
    // the joints could go.
    if (m::check_limits(piece, limits).empty()) return piece.duration_ms();
    // The search holds low as a factor that breaks the limits and high as one that keeps them; a
    // stretch of 1000 must therefore be enough for the piece.
    double low = 1;
    double high = 1000;
    for (int i = 0; i < 60; ++i) {
        // The geometric mean halves the range in proportion: the first try is sqrt(1000), about
        // 31.6. Sixty halvings bring low and high together as far as a double can tell.
        const double mid = std::sqrt(low * high);
        (m::check_limits(piece.retimed(mid), limits).empty() ? high : low) = mid;
    }
    return piece.duration_ms() * high;
}

// Adds the time before the first keyframe to the shortest time of each piece. A run of splines is
// one piece, because a spline's shape depends on its neighbours and its segments cannot be
// stretched apart; the mixed case in scaling() splits into keyframes 0-1, 1-2 and 2-4.
double shortest(const m::Trajectory& t, const m::LimitTable& limits) {
    const auto& k = t.keyframes();
    double total = k.front().t_ms;
    for (std::size_t i = 1; i < k.size();) {
        std::size_t end = i;
        if (k[i].profile == Profile::spline)
            while (end + 1 < k.size() && k[end + 1].profile == Profile::spline) ++end;
        total += shortest_piece(t, i - 1, end, limits);
        i = end + 1;
    }
    return total;
}

// Stretches each motion with fit_to_limits and judges it by two measures made here: beyond()
// samples it for broken limits, shortest() gives the least time to compare with. Both are needed,
// since stretching far too much would satisfy the first alone. The result is 0 when both goals are
// met, 1 for a miss and 2 for a case that tests nothing.
int scaling(const m::RobotDescription& robot) {
    const m::LimitTable limits = m::limits_of(robot);
    const int a = robot.joint("left_shoulder_pitch")->id;
    const int b = robot.joint("left_wrist")->id;
    const int c = robot.joint("left_knee")->id;
    struct Case {
        const char* name;
        m::Trajectory t;
    };
    std::vector<Case> cases;
    const auto motion = [](std::vector<std::pair<double, std::map<int, int>>> keys,
                           Profile profile) {
        m::Trajectory t;
        t.add_keyframe(keys[0].first, keys[0].second, Profile::step);
        for (std::size_t i = 1; i < keys.size(); ++i)
            t.add_keyframe(keys[i].first, keys[i].second, profile);
        return t;
    };
    cases.push_back(
        {"linear, too fast", motion({{0, {{a, 7500}}}, {60, {{a, 10500}}}}, Profile::linear)});
    // A minimum-jerk curve peaks at 1.875 times its mean speed: 2500 units in 80 ms reach about
    // 58.6 units/ms in the middle.
    cases.push_back(
        {"minjerk, too fast",
         motion({{0, {{a, 7500}, {b, 7500}}}, {80, {{a, 10000}, {b, 5000}}}}, Profile::minjerk)});
    cases.push_back(
        {"minjerk, too hard a start (acceleration)",
         motion({{0, {{c, 7500}}}, {40, {{c, 7800}}}, {90, {{c, 7900}}}}, Profile::minjerk)});
    cases.push_back({"spline wave, too fast", motion({{0, {{a, 7500}, {b, 7500}}},
                                                      {100, {{a, 9000}, {b, 6500}}},
                                                      {200, {{a, 6000}, {b, 8500}}},
                                                      {300, {{a, 9000}, {b, 6000}}},
                                                      {400, {{a, 7500}, {b, 7500}}}},
                                                     Profile::spline)});
    // The first segment asks only 500 units in a second, 0.5 units/ms, so a fit that stretched the
    // whole motion evenly would lengthen it too and show up in the ratio.
    m::Trajectory mixed = motion({{0, {{a, 7500}}}, {1000, {{a, 8000}}}}, Profile::linear);
    mixed.add_keyframe(1100, {{a, 10000}}, Profile::minjerk);
    mixed.add_keyframe(1150, {{a, 7000}}, Profile::spline);
    mixed.add_keyframe(1200, {{a, 9000}}, Profile::spline);
    cases.push_back({"mixed: within, minjerk, spline", mixed});
    cases.push_back(
        {"played three times as fast",
         motion({{0, {{a, 7500}, {b, 7500}}}, {300, {{a, 9500}, {b, 5500}}}}, Profile::minjerk)
             .retimed(1.0 / 3)});

    int total_beyond = 0;
    double worst = 0;
    for (const Case& k : cases) {
        // A motion already within the limits would pass without any stretching, so looser limits
        // in the robot file end the run instead of passing it.
        if (m::check_limits(k.t, limits).empty()) {
            std::printf("12a. case '%s' asks nothing too much: not a case\n", k.name);
            return 2;
        }
        const m::Trajectory fitted = m::fit_to_limits(k.t, limits, m::TooFast::stretch);
        const int over = beyond(fitted, limits);
        const double ratio = fitted.duration_ms() / shortest(k.t, limits);
        std::printf("     %-42s %7.1f ms -> %7.1f ms, shortest %7.1f ms: %.4f, %d beyond\n", k.name,
                    k.t.duration_ms(), fitted.duration_ms(), shortest(k.t, limits), ratio, over);
        total_beyond += over;
        worst = std::max(worst, ratio);
    }
    std::printf(
        "12a. time-scaling over %zu motions that ask too much: commanded speed or acceleration "
        "beyond a joint's limit %d times (goal none) %s; stretched duration / shortest the "
        "limits allow, at most %.4f (goal <= 1.05) %s\n",
        cases.size(), total_beyond, verdict(total_beyond == 0), worst, verdict(worst <= 1.05));
    return total_beyond == 0 && worst <= 1.05 ? 0 : 1;
}

// ---- 12b -------------------------------------------------------------

struct Link {
    ICSData record{};
    // Records whether the open succeeded, so that the destructor closes only a link that was
    // opened; the modes can then return at any point without closing it themselves.
    bool ok = false;
    Link() {
        ok = ics_init(&record) == 0;
        if (!ok) std::fprintf(stderr, "bench_studio: %s\n", record.error);
    }
    ~Link() {
        if (ok) ics_close(&record);
    }
};

// A wave of two joints through 8 via-points, a quarter turn apart.
m::Trajectory wave(int a, int b, Profile profile) {
    m::Trajectory t;
    t.add_keyframe(0, {{a, 7500}, {b, 8500}}, Profile::step);
    for (int i = 1; i <= 8; ++i) {
        // Joint a swaps ends at each via-point (9000, 6000, 9000, ...), b at every second one
        // (6000, 6000, 9000, 9000, ...).
        const int pa = i % 2 ? 9000 : 6000;
        const int pb = (i + 1) % 4 < 2 ? 9000 : 6000;
        t.add_keyframe(300.0 * i, {{a, pa}, {b, pb}}, profile);
    }
    t.add_keyframe(2700, {{a, 7500}, {b, 7500}}, profile);
    return t;
}

// The speeds are those of the trajectory at the times of the frames, not speeds taken from the
// servos' replies. With no frame between the ends it returns 1e9.
double slowest(const m::Trajectory& t, const m::PlayResult& r) {
    // The motion rests at both ends; 1 ms is cut off at each so that these do not count as a stop.
    const double first = t.keyframes().front().t_ms + 1;
    const double last = t.keyframes().back().t_ms - 1;
    double low = 1e9;
    for (const m::Frame& f : r.frames) {
        if (f.t_ms <= first || f.t_ms >= last) continue;
        double v2 = 0;
        // The joints' speeds are combined as a root of squares, so the result nears 0 only where
        // all of them stand still together; one joint turning back is no stop.
        for (int id : t.ids()) v2 += std::pow(t.velocity_at(id, f.t_ms), 2);
        low = std::min(low, std::sqrt(v2));
    }
    return low;
}

int blend(const m::RobotDescription& robot) {
    Link link;
    if (!link.ok) return 2;
    const int a = robot.joint("left_shoulder_pitch")->id;
    const int b = robot.joint("left_wrist")->id;
    const m::LimitTable limits = m::limits_of(robot);
    m::PlayOptions options;
    // The options hold the address, so limits has to live until play returns.
    options.limits = &limits;
    options.reply_timeout_us = 20000;
    // Room for 1048576 frames: slowest() needs the frames of the whole play, and at the line's
    // limit of some 873 a second this lasts about 20 minutes.
    options.keep_frames = 1u << 20;
    double fps[2] = {};
    double low[2] = {};
    const Profile profiles[2] = {Profile::spline, Profile::minjerk};
    for (int p = 0; p < 2; ++p) {
        const m::Trajectory t =
            m::fit_to_limits(wave(a, b, profiles[p]), limits, m::TooFast::stretch);
        const double start = now_s();
        const m::PlayResult r = m::Player().play(&link.record, t, options);
        const double wall = now_s() - start;
        // A missing servo spoils the rate with its timeouts, so it ends the measurement with 2
        // rather than count as a missed goal.
        if (!r.error.empty() || !r.missing_ids.empty()) {
            std::fprintf(stderr, "bench_studio: %s\n", r.error.c_str());
            return 2;
        }
        fps[p] = static_cast<double>(r.frames_sent) / wall;
        low[p] = slowest(t, r);
    }
    // One frame is two exchanges of about 573 us, so the line allows about 872.7 frames a second.
    const double limit = 1e6 / (2 * kExchangeUs);
    const double ratio = fps[0] / limit;
    std::printf(
        "12b. blending: a wave of 2 joints through 8 via-points, spline: slowest %.2f units/ms "
        "between the first and the last keyframe (goal: never 0) %s (minjerk: %.2f, a stop at "
        "each); %.1f frames/s / line limit %.1f = %.3f (goal >= 0.95, as 6a) %s\n",
        low[0], verdict(low[0] > 0.05), low[1], fps[0], limit, ratio, verdict(ratio >= 0.95));
    return low[0] > 0.05 && ratio >= 0.95 ? 0 : 1;
}

// ---- 12c -------------------------------------------------------------

int teach(const m::RobotDescription& robot) {
    Link link;
    if (!link.ok) return 2;
    m::TeachOptions options;
    for (const m::Joint& j : robot.joints()) options.ids.push_back(j.id);
    options.duration_ms = 2000;
    options.capture_every_ms = 100;
    options.reply_timeout_us = 20000;
    m::Teacher teacher;
    const double start = now_s();
    const m::TeachResult taught = teacher.teach(&link.record, options);
    const double wall = now_s() - start;
    if (!taught.error.empty() || !taught.missing_ids.empty()) {
        std::fprintf(stderr, "bench_studio: teach: %s\n", taught.error.c_str());
        return 2;
    }
    // The free requests before the first sample are part of the wall time.
    const double rate = static_cast<double>(taught.samples_taken) / wall;
    // One sample reads all servos once: with 22 of them, 22 * 573 us is 12.6 ms, about 79.3
    // samples a second.
    const double limit = 1e6 / (static_cast<double>(options.ids.size()) * kExchangeUs);

    // Played back from where the hand left the servos: every reply is
    // where the frame before sent the servo, within what it can travel.
    // The joints' speeds and accelerations hold; the simulator's hand
    // swings every servo 1500 units either way, past some joints' own
    // position limits, which would refuse the motion.
    m::LimitTable limits = m::limits_of(robot);
    for (auto& entry : limits) {
        entry.second.min_position = m::kMinPosition;
        entry.second.max_position = m::kMaxPosition;
    }
    m::PlayOptions play;
    play.limits = &limits;
    play.soft_start = true;
    play.reply_timeout_us = 20000;
    play.keep_frames = 1u << 20;
    const m::PlayResult r = m::Player().play(&link.record, taught.taught, play);
    if (!r.error.empty()) {
        std::fprintf(stderr, "bench_studio: play back: %s\n", r.error.c_str());
        return 2;
    }
    // Soft start puts a lead-in before the taught motion; its length is what remains of the last
    // frame's time without the motion and its stretching. 2500 - 2000 - 100 gives 400 ms, and
    // frames before that are not compared.
    const double lead = r.frames.back().t_ms - taught.taught.duration_ms() - r.stretched_ms;
    int checked = 0;
    int outside = 0;
    double worst = 0;
    for (std::size_t f = 1; f < r.frames.size(); ++f) {
        if (r.frames[f - 1].t_ms < lead) continue;
        const double dt = r.frames[f].t_ms - r.frames[f - 1].t_ms;
        for (std::size_t i = 0; i < r.ids.size(); ++i) {
            // Both lists follow r.ids by index. A missing reply, reported negative, comes out far
            // off and counts as outside.
            const double off = std::abs(r.frames[f].reported[i] - r.frames[f - 1].commanded[i]);
            const double reach = limits.at(r.ids[i]).max_speed * dt;
            worst = std::max(worst, off);
            ++checked;
            if (off > std::min(reach, 2.0) && off > 2) ++outside;
        }
    }
    std::printf(
        "12c. teaching: %zu free servos sampled %.1f times/s / line limit %.1f = %.3f (goal >= "
        "0.95) %s; played back (%zu keyframes): %d of %d replies off the position sent a frame "
        "before by more than 2 units, at most %.0f (goal none) %s\n",
        options.ids.size(), rate, limit, rate / limit, verdict(rate / limit >= 0.95),
        taught.taught.keyframes().size(), outside, checked, worst, verdict(outside == 0));
    return rate / limit >= 0.95 && outside == 0 ? 0 : 1;
}

// ---- 12d -------------------------------------------------------------

int memory(const m::RobotDescription& robot, double seconds) {
    Link link;
    if (!link.ok) return 2;
    std::vector<int> ids;
    for (const m::Joint& j : robot.joints()) ids.push_back(j.id);
    // A minute of motion over every joint, looped back to back.
    m::Trajectory t;
    std::map<int, int> out;
    std::map<int, int> in;
    for (int id : ids) {
        out[id] = 6500;
        in[id] = 8500;
    }
    t.add_keyframe(0, in, Profile::step);
    // Even keyframes are in, as is keyframe 0, so the motion ends at 60 s where it began and
    // repeats without a jump.
    for (int i = 1; i <= 60; ++i) t.add_keyframe(1000.0 * i, i % 2 ? out : in, Profile::spline);
    m::PlayOptions options;
    options.repeat = 0;
    std::size_t bytes = 0;  // the CSV, as halvo move --csv streams it
    options.on_frame = [&bytes](const std::vector<int>& servos, const m::Frame& frame) {
        bytes += m::csv_row(frame, servos.size()).size();
    };
    m::Player player;
    // play() blocks this thread and repeat = 0 sets no end, so another thread has to call stop().
    std::thread stopper([&player, seconds] {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        player.stop();
    });
    const m::PlayResult r = player.play(&link.record, t, options);
    // The thread uses player and must be joined before it goes out of scope; a std::thread
    // destroyed while joinable ends the process.
    stopper.join();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KiB. It is the peak of the whole process so far, including what was
    // used before play.
    const double peak_mb = static_cast<double>(usage.ru_maxrss) / 1024;
    // 600e6 us is ten minutes; with 22 joints that is about 47600 frames. Requiring them keeps a
    // run that played too little from meeting the memory goal.
    const double paced_frames = 600e6 / (static_cast<double>(ids.size()) * kExchangeUs);
    std::printf(
        "12d. memory: a looped motion of %zu servos on the unpaced simulator for %.0f s: %zu "
        "frames (10 min at the paced line's rate: %.0f), %.0f MB of CSV streamed; peak resident "
        "%.1f MB (goal < 64) %s\n",
        ids.size(), seconds, r.frames_sent, paced_frames, static_cast<double>(bytes) / 1e6, peak_mb,
        verdict(peak_mb < 64 && static_cast<double>(r.frames_sent) >= paced_frames));
    return peak_mb < 64 && static_cast<double>(r.frames_sent) >= paced_frames ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, argc < 3 ? stderr : stdout);
        return argc < 3 ? 2 : 0;
    }
    // The modes return 0 when their goals are met, 1 for a miss and 2 when nothing could be
    // measured; an exception from loading the robot or from a mode joins the last group.
    try {
        const m::RobotDescription robot = m::RobotDescription::load(argv[2]);
        const std::string mode = argv[1];
        if (mode == "scaling") return scaling(robot);
        if (mode == "blend") return blend(robot);
        if (mode == "teach") return teach(robot);
        if (mode == "memory") return memory(robot, argc > 3 ? std::atof(argv[3]) : 20);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_studio: %s\n", e.what());
        return 2;
    }
    std::fputs(kUsage, stderr);
    return 2;
}
