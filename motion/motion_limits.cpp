// Limits: each segment's peaks against each servo's, time-scaling to the
// shortest time that fits, and the soft start.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "motion_engine.hpp"

namespace halvo::motion {
namespace {

// Works out the fastest a motion may go. Each profile has fixed peaks for a unit move, which
// segment_peaks scales to a real distance and time, while spline pieces are measured on the path
// itself. check_limits compares those peaks and the keyframe positions with the table, and
// fit_to_limits runs it first, then lengthens segments and rebuilds the trajectory with later
// times. shortest_move_ms solves the same formulas for time, and with_soft_start uses it to size
// the lead-in. Nothing here keeps state between calls, and input trajectories are left unchanged.
constexpr double kPi = 3.14159265358979323846;
// Peak speed and acceleration of a move of 1 unit in 1 ms.
struct Peaks {
    double speed;
    double accel;  // 0: not checked (linear: the servo's own acceleration takes its corners)
};
Peaks unit_peaks(Profile profile) {
    switch (profile) {
        case Profile::linear: return {1, 0};
        case Profile::minjerk: return {1.875, 5.773502691896258};
        case Profile::eased: return {kPi / 2, kPi * kPi / 4};
        case Profile::spline: return {1.5, 6};  // a lone segment, 3u^2 - 2u^3
        // Zero peaks pass any speed or acceleration test, so callers that care about a step have
        // to handle it themselves, as check_limits and shortest_move_ms do.
        case Profile::step: return {0, 0};
    }
    return {1, 0};
}
// Numbers a hair over a limit from rounding are within it.
constexpr double kSlack = 1e-9;

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", v);
    return text;
}

std::string who(int id, const JointLimits& limits) {
    return "servo " + std::to_string(id) + (limits.joint.empty() ? "" : " (" + limits.joint + ")");
}

// segment must be at least 1, because the text reads the keyframe before it for the start time.
LimitIssue issue(LimitIssue::Kind kind, int id, const JointLimits& limits,
                 const Trajectory& trajectory, std::size_t segment, double asked, double limit) {
    const auto& k = trajectory.keyframes();
    std::string text = who(id, limits) + ", segment " + std::to_string(segment) + " (" +
                       number(k[segment - 1].t_ms) + "-" + number(k[segment].t_ms) + " ms): ";
    switch (kind) {
        case LimitIssue::position:
            text += "position " + number(asked) + " is outside its limits " +
                    std::to_string(limits.min_position) + "-" + std::to_string(limits.max_position);
            break;
        case LimitIssue::speed:
            text += "speed " + number(asked) + " units/ms is above its " + number(limit);
            break;
        case LimitIssue::acceleration:
            text += "acceleration " + number(asked) + " units/ms^2 is above its " + number(limit);
            break;
        case LimitIssue::jump:
            text += "a step of " + number(asked) +
                    " units asks for an unbounded speed (use another profile)";
            break;
    }
    return {kind, id, limits.joint, segment, asked, limit, text};
}

// Peak |speed| and |acceleration| of a servo over segment i (ending at
// keyframe i), from the path itself: a spline's speed is a parabola over
// the piece (three points give it), its acceleration a straight line.
Peaks spline_peaks(const Trajectory& t, int id, std::size_t i) {
    const double t0 = t.keyframes()[i - 1].t_ms;
    const double t1 = t.keyframes()[i].t_ms;
    const double h = t1 - t0;
    // Small against the piece, so a 2 ms piece uses 0.02 ms and anything from 5 ms up uses 0.05
    // ms.
    const double d = std::min(0.05, h / 100);
    const auto accel = [&](double at) {
        return (t.exact_at(id, at + d) - 2 * t.exact_at(id, at) + t.exact_at(id, at - d)) / (d * d);
    };
    // Sampled one d inside each end, so the three points of the difference stay within this piece
    // and do not mix in a neighbour's curve.
    const double a0 = accel(t0 + d);
    const double a1 = accel(t1 - d);
    // Extrapolate the straight line to the ends.
    const double slope = (a1 - a0) / (h - 2 * d);
    const double accel_peak = std::max(std::fabs(a0 - slope * d), std::fabs(a1 + slope * d));
    const double v0 = t.velocity_at(id, t0 + d);
    const double v1 = t.velocity_at(id, t1 - d);
    double speed = std::max(std::fabs(v0), std::fabs(v1));
    // The vertex, where the acceleration crosses zero.
    if (slope != 0) {
        // Solves a0 + slope * (x - (t0 + d)) = 0 for x. A vertex outside the piece belongs to no
        // part of the path played here, so it is ignored.
        const double vertex = t0 + d - a0 / slope;
        if (vertex > t0 && vertex < t1)
            speed = std::max(speed, std::fabs(t.velocity_at(id, vertex)));
    }
    return {speed, accel_peak};
}

// What segment i asks of servo id.
Peaks segment_peaks(const Trajectory& t, int id, std::size_t i) {
    const Keyframe& k = t.keyframes()[i];
    if (k.profile == Profile::spline) return spline_peaks(t, id, i);
    const double h = k.t_ms - t.keyframes()[i - 1].t_ms;
    const double d = std::fabs(t.exact_at(id, k.t_ms) - t.exact_at(id, t.keyframes()[i - 1].t_ms));
    const Peaks unit = unit_peaks(k.profile);
    // A minjerk move of 100 units in 500 ms peaks at 1.875 * 100 / 500 = 0.375 units/ms.
    return {unit.speed * d / h, unit.accel * d / (h * h)};
}

// How many times longer segment i must take for every servo's limits.
double stretch_of(const Trajectory& t, const LimitTable& limits, std::size_t i) {
    // Starting at 1 means a segment with time to spare is never shortened.
    double factor = 1;
    for (const auto& [id, l] : limits) {
        if (t.exact_at(id, 0) < 0) continue;  // not in the motion
        const Peaks p = segment_peaks(t, id, i);
        factor = std::max(factor, p.speed / l.max_speed);
        // Acceleration falls with the square of the time, so asking four times the limit needs
        // only twice as long.
        factor = std::max(factor, std::sqrt(p.accel / l.max_accel));
    }
    return factor;
}

bool is_spline(const Trajectory& t, std::size_t i) {
    return t.keyframes()[i].profile == Profile::spline;
}

}  // namespace

LimitTable limits_of(const RobotDescription& robot) {
    LimitTable table;
    for (const Joint& j : robot.joints()) table[j.id] = robot.limits_of(j);
    return table;
}

// The base is built before issues_ takes the vector, so the first issue's text is still there to
// copy. what() gives that one text, issues() the whole list.
LimitError::LimitError(std::vector<LimitIssue> issues)
    : std::runtime_error(issues.empty() ? "within the limits" : issues.front().text),
      issues_(std::move(issues)) {}

std::vector<LimitIssue> check_limits(const Trajectory& t, const LimitTable& limits) {
    std::vector<LimitIssue> found;
    const auto& k = t.keyframes();
    for (std::size_t i = 1; i < k.size(); ++i) {
        for (const auto& [id, l] : limits) {
            if (t.exact_at(id, 0) < 0) continue;
            const double from = t.exact_at(id, k[i - 1].t_ms);
            const double to = t.exact_at(id, k[i].t_ms);
            // The positions asked: the keyframes'. A spline's overshoot
            // between them is kept within the limits as it plays.
            const double low = std::min(from, to);
            const double high = std::max(from, to);
            // Compared after rounding to whole positions, so a fraction that rounds onto the limit
            // passes.
            if (std::lround(low) < l.min_position)
                found.push_back(issue(LimitIssue::position, id, l, t, i, std::round(low), 0));
            if (std::lround(high) > l.max_position)
                found.push_back(issue(LimitIssue::position, id, l, t, i, std::round(high), 0));
            if (k[i].profile == Profile::step) {
                // A step that holds its position is no jump and passes.
                if (from != to)
                    found.push_back(issue(LimitIssue::jump, id, l, t, i, std::fabs(to - from), 0));
                continue;
            }
            const Peaks p = segment_peaks(t, id, i);
            if (p.speed > l.max_speed * (1 + kSlack))
                found.push_back(issue(LimitIssue::speed, id, l, t, i, p.speed, l.max_speed));
            if (p.accel > l.max_accel * (1 + kSlack))
                found.push_back(issue(LimitIssue::acceleration, id, l, t, i, p.accel, l.max_accel));
        }
    }
    return found;
}

Trajectory fit_to_limits(const Trajectory& t, const LimitTable& limits, TooFast too_fast,
                         double* stretched_ms) {
    if (stretched_ms) *stretched_ms = 0;
    std::vector<LimitIssue> found = check_limits(t, limits);
    // Past this point there are at least two keyframes, since issues come only from segments, so
    // reading k[0] below is valid.
    if (found.empty()) return t;
    std::vector<LimitIssue> fixed_by_no_stretch;
    std::copy_if(found.begin(), found.end(), std::back_inserter(fixed_by_no_stretch),
                 [](const LimitIssue& i) {
                     return i.kind == LimitIssue::position || i.kind == LimitIssue::jump;
                 });
    // Refusing reports every issue; stretching reports only those that more time cannot cure.
    if (too_fast == TooFast::refuse) throw LimitError(found);
    if (!fixed_by_no_stretch.empty()) throw LimitError(fixed_by_no_stretch);

    // Each segment's factor; a spline run takes its largest for every one
    // of its segments, so the whole run keeps its shape.
    const auto& k = t.keyframes();
    std::vector<double> factor(k.size(), 1);
    // The extra 1e-7 puts a stretched segment just under its limit instead of on it. Once anything
    // needs stretching, segments that already fit grow by this hair too.
    for (std::size_t i = 1; i < k.size(); ++i) factor[i] = stretch_of(t, limits, i) * (1 + 1e-7);
    for (std::size_t i = 1; i < k.size();) {
        if (!is_spline(t, i)) {
            ++i;
            continue;
        }
        std::size_t end = i;
        // Factors of 1, 2 and 1.5 in one run all become 2.
        double run = 1;
        while (end < k.size() && is_spline(t, end)) run = std::max(run, factor[end++]);
        for (; i < end; ++i) factor[i] = run;
    }
    Trajectory out;
    double time = k[0].t_ms;
    out.add_keyframe(time, k[0].positions, k[0].profile);
    for (std::size_t i = 1; i < k.size(); ++i) {
        // Times add up, so a delay carries on: keyframes at 0, 400 and 900 ms with factors 1.5 and
        // 1 land at 0, 600 and 1100.
        time += (k[i].t_ms - k[i - 1].t_ms) * factor[i];
        out.add_keyframe(time, k[i].positions, k[i].profile);
    }
    if (stretched_ms) *stretched_ms = out.duration_ms() - t.duration_ms();
    return out;
}

double shortest_move_ms(Profile profile, double distance, const JointLimits& limits) {
    const double d = std::fabs(distance);
    if (d == 0) return 0;
    const Peaks unit = unit_peaks(profile);
    // A step's unit peaks are zero and would give no time at all, so it is timed like a linear
    // move.
    if (profile == Profile::step) return d / limits.max_speed;
    // The slower demand decides. For minjerk over 1000 units at 10 units/ms and 0.1 units/ms^2,
    // speed needs 187.5 ms and acceleration about 240.3 ms, so the result is 240.3.
    return std::max(unit.speed * d / limits.max_speed,
                    std::sqrt(unit.accel * d / limits.max_accel));
}

double shortest_move_ms(Profile profile, const std::map<int, int>& from,
                        const std::map<int, int>& to, const LimitTable& limits) {
    double shortest = 0;
    for (const auto& [id, target] : to) {
        const auto start = from.find(id);
        // With no known start there is no distance to time, so the servo does not count.
        if (start == from.end()) continue;
        const auto l = limits.find(id);
        const JointLimits servo = l != limits.end() ? l->second : JointLimits{};
        shortest = std::max(shortest, shortest_move_ms(profile, target - start->second, servo));
    }
    return shortest;
}

Trajectory with_soft_start(const Trajectory& t, const std::map<int, int>& standing,
                           const LimitTable& limits, double lead_min_ms) {
    if (t.empty()) return t;
    std::map<int, int> first;
    std::map<int, int> from;
    for (int id : t.ids()) {
        first[id] = t.position_at(id, 0);
        const auto s = standing.find(id);
        // A servo with no known position gets its own first position as the start, which makes its
        // distance zero and adds nothing to the lead.
        from[id] = s != standing.end() ? clamp_position(s->second) : first[id];
    }
    const double lead =
        std::max(lead_min_ms, shortest_move_ms(Profile::minjerk, from, first, limits)) * (1 + 1e-7);
    // Written as a negation so that a NaN lead also returns the motion unchanged. Player::stream
    // counts the keyframes of the result to see whether a lead-in was added.
    if (!(lead > 0)) return t;
    Trajectory out;
    out.add_keyframe(0, from, Profile::step);
    const auto& k = t.keyframes();
    // A segment now ends at this keyframe, so its profile matters and becomes minjerk. Any delay
    // before the original first keyframe is added to the lead, which only makes the move gentler.
    out.add_keyframe(lead + k[0].t_ms, first, Profile::minjerk);
    for (std::size_t i = 1; i < k.size(); ++i)
        out.add_keyframe(lead + k[i].t_ms, k[i].positions, k[i].profile);
    return out;
}

}  // namespace halvo::motion
