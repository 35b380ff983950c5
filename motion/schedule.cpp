// The pieces of a schedule: repeated and reversed motions, and retargets.
#include "schedule.h"

#include <algorithm>
#include <cmath>

namespace halvo::motion {
namespace {

// Derivatives of a trajectory's path are taken over this much time (ms).
constexpr double kStepMs = 0.5;
// Steps per path in the limit check: s runs from 0 to 50, so both ends are sampled too.
constexpr int kRetargetSamples = 50;
// Bounds the search: 60 lengthenings by a tenth reach about 304 times the starting duration.
constexpr int kRetargetTries = 60;

}  // namespace

// The six coefficients come from six conditions: position, speed and acceleration at 0, and p1
// with zero speed and acceleration at t1. From rest, 0 to 100 in 10 ms gives c[3] = 1, c[4] =
// -0.15 and c[5] = 0.006, so value(5) is 50 and value(10) is 1000 - 1500 + 600 = 100.
Quintic Quintic::to_rest(double p0, double v0, double a0, double p1, double t1) {
    Quintic q;
    q.t1 = t1;
    q.c[0] = p0;
    // Written as a negation so that NaN lands here as well as zero and negative times. The path is
    // then the constant p1, and the divisions by powers of t1 are never reached.
    if (!(t1 > 0)) {
        q.c[0] = p1;
        return q;
    }
    const double d = p1 - p0;
    const double t2 = t1 * t1;
    q.c[1] = v0;
    q.c[2] = a0 / 2;
    q.c[3] = (20 * d - 12 * v0 * t1 - 3 * a0 * t2) / (2 * t2 * t1);
    q.c[4] = (-30 * d + 16 * v0 * t1 + 3 * a0 * t2) / (2 * t2 * t2);
    q.c[5] = (12 * d - 6 * v0 * t1 - a0 * t2) / (2 * t2 * t2 * t1);
    return q;
}

// Time is held to the path's own span, so the start is returned before 0 and the target after t1;
// callers need not check for the end.
double Quintic::value(double t) const {
    if (t >= t1) t = t1;
    if (t < 0) t = 0;
    return c[0] + t * (c[1] + t * (c[2] + t * (c[3] + t * (c[4] + t * c[5]))));
}

// Zero from t1 on, where value() stands still, instead of whatever rounding leaves of the
// polynomial there.
double Quintic::velocity(double t) const {
    if (t >= t1 || t < 0) return 0;
    return c[1] + t * (2 * c[2] + t * (3 * c[3] + t * (4 * c[4] + t * 5 * c[5])));
}

double Quintic::accel(double t) const {
    if (t >= t1 || t < 0) return 0;
    return 2 * c[2] + t * (6 * c[3] + t * (12 * c[4] + t * 20 * c[5]));
}

// duration_ms_ is read from the member, not from the parameter, which has been moved from by then.
// This relies on trajectory_ being declared before duration_ms_.
Piece::Piece(Trajectory trajectory, int repeat, bool reverse)
    : trajectory_(std::move(trajectory)),
      repeat_(repeat),
      reverse_(reverse),
      duration_ms_(trajectory_.duration_ms()) {}

// Each servo lands in exactly one of paths_ and standing_. Either being non-empty is what tells
// the other methods that this is a retarget and not a trajectory. A target whose servo is not in
// servos is ignored.
Piece::Piece(const std::map<int, Now>& servos, const std::map<int, int>& targets,
             double duration_ms)
    : duration_ms_(duration_ms) {
    for (const auto& [id, now] : servos) {
        const auto target = targets.find(id);
        if (target == targets.end()) standing_[id] = now.position;
        else
            paths_[id] = Quintic::to_rest(now.position, now.velocity, now.accel,
                                          clamp_position(target->second), duration_ms);
    }
}

double Piece::total_ms() const {
    if (!paths_.empty() || !standing_.empty()) return duration_ms_;
    return repeat_ == 0 ? -1 : duration_ms_ * repeat_;
}

// Three reversed passes of 400 ms: 900 ms is 100 ms into the third pass, so the trajectory is read
// at 300. At 1200 the piece is done and reads at 0, its last point; fmod alone would wrap to the
// start of another pass.
double Piece::local(double t_ms) const {
    double t = t_ms;
    if (duration_ms_ <= 0) return 0;
    if (done(t_ms)) t = duration_ms_;
    else t = std::fmod(std::max(0.0, t), duration_ms_);
    return reverse_ ? duration_ms_ - t : t;
}

int Piece::position(int id, double t_ms) const {
    const int p = unclamped(id, t_ms);
    // A negative result means the servo is not in this piece. It must leave before the clamp,
    // which would turn it into a real position.
    if (p < 0 || !limits_) return p;
    const auto l = limits_->find(id);
    return l == limits_->end() ? p : std::clamp(p, l->second.min_position, l->second.max_position);
}

// A retarget takes t_ms as it is, without local(), because it has no repeats or direction and
// Quintic bounds the time itself.
int Piece::unclamped(int id, double t_ms) const {
    if (!paths_.empty() || !standing_.empty()) {
        const auto path = paths_.find(id);
        if (path != paths_.end())
            return clamp_position(static_cast<int>(std::lround(path->second.value(t_ms))));
        const auto s = standing_.find(id);
        return s == standing_.end() ? -1 : clamp_position(static_cast<int>(std::lround(s->second)));
    }
    return trajectory_.position_at(id, local(t_ms));
}

// Unlike position(), this neither rounds a retarget's path nor applies limits_.
Piece::Now Piece::state(int id, double t_ms) const {
    if (!paths_.empty() || !standing_.empty()) {
        const auto path = paths_.find(id);
        if (path != paths_.end())
            return {path->second.value(t_ms), path->second.velocity(t_ms),
                    path->second.accel(t_ms)};
        const auto s = standing_.find(id);
        return {s == standing_.end() ? -1 : s->second, 0, 0};
    }
    const double t = local(t_ms);
    // Playing backwards flips the speed but not the acceleration, since time is reversed twice in
    // a second derivative. Speeds of 0.20 and 0.21 half a millisecond either side give 0.01 units
    // per ms squared.
    const double sign = reverse_ ? -1 : 1;
    const double v0 = trajectory_.velocity_at(id, t - kStepMs);
    const double v1 = trajectory_.velocity_at(id, t + kStepMs);
    const bool moving = !done(t_ms);
    return {trajectory_.exact_at(id, t), moving ? sign * trajectory_.velocity_at(id, t) : 0,
            moving ? (v1 - v0) / (2 * kStepMs) : 0};
}

std::vector<int> Piece::ids() const {
    if (paths_.empty() && standing_.empty()) return trajectory_.ids();
    std::vector<int> ids(paths_.size() + standing_.size());
    const auto first = [](const auto& entry) { return entry.first; };
    // The inner transform returns the end of what it wrote, so the standing IDs follow the moving
    // ones directly. Each run is in order but the two together are not, hence the sort.
    std::transform(standing_.begin(), standing_.end(),
                   std::transform(paths_.begin(), paths_.end(), ids.begin(), first), first);
    std::sort(ids.begin(), ids.end());
    return ids;
}

double retarget_ms(const std::map<int, Piece::Now>& from, const std::map<int, int>& targets,
                   const LimitTable& limits, double minimum_ms) {
    // From the minimum-jerk time for the distance, longer by a tenth until
    // every sampled speed and acceleration is within the servo's limits.
    std::map<int, int> start;
    for (const auto& [id, now] : from) start[id] = static_cast<int>(std::lround(now.position));
    // The floor of 1 ms keeps t above zero, which to_rest needs for a real path and the growth by
    // a tenth needs to get anywhere.
    double t =
        std::max({minimum_ms, shortest_move_ms(Profile::minjerk, start, targets, limits), 1.0});
    for (int attempt = 0; attempt < kRetargetTries; ++attempt) {
        bool fits = true;
        for (const auto& [id, target] : targets) {
            const auto now = from.find(id);
            if (now == from.end()) continue;
            const auto l = limits.find(id);
            const JointLimits servo = l != limits.end() ? l->second : JointLimits{};
            const Quintic q = Quintic::to_rest(now->second.position, now->second.velocity,
                                               now->second.accel, target, t);
            for (int s = 0; s <= kRetargetSamples && fits; ++s) {
                const double at = t * s / kRetargetSamples;
                // Every path begins with the servo's present acceleration, whatever its duration.
                // The bound is therefore raised to at least that, or the sample at 0 would reject
                // every t for a servo already accelerating harder than its limit.
                fits = std::fabs(q.velocity(at)) <= servo.max_speed &&
                       std::fabs(q.accel(at)) <=
                           std::max(servo.max_accel, std::fabs(now->second.accel));
            }
        }
        if (fits) return t;
        t *= 1.1;
    }
    return t;
}

}  // namespace halvo::motion
