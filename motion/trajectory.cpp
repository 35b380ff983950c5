// Trajectories built in code: keyframes in time order, and the position of
// each servo at any time between them.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <set>
#include <stdexcept>

#include "motion_engine.hpp"

namespace halvo::motion {
namespace {

// Speeds are taken over this much time either side (ms).
constexpr double kSpeedStepMs = 0.01;

}  // namespace

PoseError::PoseError(const std::string& file, int line, const std::string& what)
    : std::runtime_error(line > 0 ? file + ":" + std::to_string(line) + ": " + what
                                  : file + ": " + what),
      file_(file),
      line_(line) {}

// The keyframe is built and checked in a local first, so a bad time or servo ID throws with
// keyframes_ and tracks_ as they were.
void Trajectory::add_keyframe(double t_ms, const std::map<int, int>& positions, Profile profile) {
    if (!std::isfinite(t_ms) || t_ms < 0)
        throw std::invalid_argument("keyframe time must be a finite, non-negative number of ms");
    // Strictly later, because fit_splines and segment_value divide by the time between keyframes,
    // which an equal time would make 0.
    if (!keyframes_.empty() && !(t_ms > keyframes_.back().t_ms))
        throw std::invalid_argument("keyframe time must be after the previous keyframe's");
    Keyframe k;
    k.t_ms = t_ms;
    k.profile = profile;
    for (const auto& [id, position] : positions) {
        if (id < 0 || id > kMaxServoId)
            throw std::invalid_argument("servo ID " + std::to_string(id) +
                                        " is not " HALVO_TEXT_ID_RANGE);
        k.positions[id] = clamp_position(position);
    }
    keyframes_.push_back(std::move(k));
    // Every servo has a value at every keyframe: the one named, or the last.
    const std::size_t last = keyframes_.size() - 1;
    // A servo first named here gets -1 for the keyframes before this one, so values and moments
    // keep one entry per keyframe. Named first in the third keyframe, its values read -1, -1,
    // position.
    for (const auto& [id, position] : keyframes_.back().positions)
        if (!tracks_.count(id)) {
            tracks_[id].values.assign(last, -1);
            tracks_[id].moments.assign(last, 0);
        }
    for (auto& [id, track] : tracks_) {
        const auto named = keyframes_.back().positions.find(id);
        track.values.push_back(named != keyframes_.back().positions.end() ? named->second
                                                                          : track.values.back());
        track.moments.push_back(0);
    }
    // Needs the new keyframe and the grown tracks in place. Each added spline keyframe solves its
    // whole run again, since a later point also bends the segments before it.
    if (profile == Profile::spline) fit_splines(last);
}

// The run of spline segments that ends at keyframe `last`, for every
// servo: a cubic spline through the run's keyframes, at rest at both ends
// (the clamped spline's moments, by the tridiagonal solve).
void Trajectory::fit_splines(std::size_t last) {
    // A keyframe's profile belongs to the segment that ends at it, so the walk back stops at the
    // run's starting point: the nearest keyframe that is not spline, or keyframe 0.
    std::size_t first = last;
    while (first > 0 && keyframes_[first].profile == Profile::spline) --first;
    for (auto& [id, track] : tracks_) {
        std::size_t a = first;
        while (a < last && track.values[a] < 0) ++a;  // not named yet
        // Without a segment there is nothing to fit: the servo is first named at `last`, or `last`
        // is 0.
        if (a >= last) continue;
        const std::size_t n = last - a;  // segments
        std::vector<double> h(n);
        for (std::size_t i = 0; i < n; ++i)
            h[i] = keyframes_[a + i + 1].t_ms - keyframes_[a + i].t_ms;
        const auto y = [&values = track.values, a](std::size_t i) {
            return static_cast<double>(values[a + i]);
        };
        // diag, upper, rhs of the system for M_0..M_n; lower = upper shifted.
        std::vector<double> diag(n + 1);
        std::vector<double> upper(n + 1, 0);
        std::vector<double> lower(n + 1, 0);
        std::vector<double> rhs(n + 1);
        // The first and last rows state zero speed at the run's ends. One segment of 1000 ms from
        // 5000 to 8000 gives the rows (2000, 1000 | 18) and (1000, 2000 | -18), solved by moments
        // 0.018 and -0.018.
        diag[0] = 2 * h[0];
        upper[0] = h[0];
        rhs[0] = 6 * ((y(1) - y(0)) / h[0]);
        for (std::size_t i = 1; i < n; ++i) {
            lower[i] = h[i - 1];
            diag[i] = 2 * (h[i - 1] + h[i]);
            upper[i] = h[i];
            rhs[i] = 6 * ((y(i + 1) - y(i)) / h[i] - (y(i) - y(i - 1)) / h[i - 1]);
        }
        lower[n] = h[n - 1];
        diag[n] = 2 * h[n - 1];
        rhs[n] = -6 * ((y(n) - y(n - 1)) / h[n - 1]);
        // Elimination runs forward and substitution backward. With lengths above 0, each row's
        // diagonal outweighs its neighbours, so no pivoting is needed and no divisor becomes 0.
        for (std::size_t i = 1; i <= n; ++i) {
            const double m = lower[i] / diag[i - 1];
            diag[i] -= m * upper[i - 1];
            rhs[i] -= m * rhs[i - 1];
        }
        std::vector<double> moments(n + 1);
        moments[n] = rhs[n] / diag[n];
        for (std::size_t i = n; i-- > 0;)
            moments[i] = (rhs[i] - upper[i] * moments[i + 1]) / diag[i];
        for (std::size_t i = 0; i <= n; ++i) track.moments[a + i] = moments[i];
    }
}

std::vector<int> Trajectory::ids() const {
    std::vector<int> ids(tracks_.size());
    std::transform(tracks_.begin(), tracks_.end(), ids.begin(),
                   [](const auto& entry) { return entry.first; });
    return ids;
}

double Trajectory::duration_ms() const { return keyframes_.empty() ? 0 : keyframes_.back().t_ms; }

// On the segment from keyframe i - 1 to keyframe i.
double Trajectory::segment_value(const Track& track, std::size_t i, double t_ms) const {
    const double t0 = keyframes_[i - 1].t_ms;
    const double t1 = keyframes_[i].t_ms;
    const double y0 = track.values[i - 1];
    const double y1 = track.values[i];
    const Profile profile = keyframes_[i].profile;
    if (profile != Profile::spline) {
        const double f = profile_fraction(profile, (t_ms - t0) / (t1 - t0));
        return y0 + (y1 - y0) * f;
    }
    const double h = t1 - t0;
    const double m0 = track.moments[i - 1];
    const double m1 = track.moments[i];
    const double a = t1 - t_ms;
    const double b = t_ms - t0;
    // The cubic whose second derivative runs linearly from m0 to m1. For 5000 to 8000 over 1000 ms
    // with moments 0.018 and -0.018, 250 ms in gives 1265.625 - 46.875 + 1500 + 2750 = 5468.75.
    return m0 * a * a * a / (6 * h) + m1 * b * b * b / (6 * h) + (y0 / h - m0 * h / 6) * a +
           (y1 / h - m1 * h / 6) * b;
}

// Unrounded and unclamped, so that velocity_at can take differences over a tiny step. An unknown
// servo gives -1.
double Trajectory::exact_at(int id, double t_ms) const {
    const auto found = tracks_.find(id);
    if (found == tracks_.end()) return -1;
    const Track& track = found->second;
    // The first keyframe that names it: before it, the servo stands there.
    std::size_t first = 0;
    while (track.values[first] < 0) ++first;
    // The negated comparison also sends a NaN time here, before it can reach the search.
    if (!(t_ms > keyframes_[first].t_ms)) return track.values[first];
    if (t_ms >= keyframes_.back().t_ms) return track.values.back();
    const auto after = std::upper_bound(keyframes_.begin(), keyframes_.end(), t_ms,
                                        [](double t, const Keyframe& k) { return t < k.t_ms; });
    // The two returns above leave a time after keyframe 0 and before the last one, so i is at
    // least 1 and inside the vector.
    const auto i = static_cast<std::size_t>(std::distance(keyframes_.begin(), after));
    if (!(t_ms > keyframes_[i - 1].t_ms)) return track.values[i - 1];
    return segment_value(track, i, t_ms);
}

int Trajectory::position_at(int id, double t_ms) const {
    const auto found = tracks_.find(id);
    if (found == tracks_.end()) return -1;
    // Keyframe times are exact, whatever the curve's arithmetic gives there.
    const auto at = std::find_if(keyframes_.begin(), keyframes_.end(),
                                 [t_ms](const Keyframe& k) { return k.t_ms == t_ms; });
    const double v = exact_at(id, t_ms);
    if (at != keyframes_.end()) {
        const auto i = static_cast<std::size_t>(std::distance(keyframes_.begin(), at));
        // A -1 here means the servo is named only later; v then holds the first position it is
        // given.
        if (found->second.values[i] >= 0) return found->second.values[i];
    }
    // A spline can swing past its keyframes' values, hence the clamp after rounding.
    return clamp_position(static_cast<int>(std::lround(v)));
}

// Position units per ms, by a difference across t_ms. The window is cut to the trajectory, so it
// is one-sided at the ends: at 0 it spans 0 to 0.01 ms. Well outside the trajectory it is empty
// and the speed is 0.
double Trajectory::velocity_at(int id, double t_ms) const {
    if (!tracks_.count(id)) return 0;
    const double a = std::max(0.0, t_ms - kSpeedStepMs);
    const double b = std::min(duration_ms(), t_ms + kSpeedStepMs);
    if (!(b > a)) return 0;
    return (exact_at(id, b) - exact_at(id, a)) / (b - a);
}

Trajectory Trajectory::retimed(double factor, double shift_ms) const {
    if (!std::isfinite(factor) || !(factor > 0) || !std::isfinite(shift_ms))
        throw std::invalid_argument("a trajectory is retimed by a finite factor above 0");
    Trajectory out;
    // Rebuilding through add_keyframe fits the splines anew for the new times. Times below 0
    // become 0, so a shift that brings two keyframes to 0 or earlier makes the second one throw.
    for (const Keyframe& k : keyframes_)
        out.add_keyframe(std::max(0.0, k.t_ms * factor + shift_ms), k.positions, k.profile);
    return out;
}

}  // namespace halvo::motion
