// Trajectories built in code: keyframes in time order, and the position of
// each servo at any time between them.
#include <cmath>
#include <iterator>
#include <set>
#include <stdexcept>

#include "halvo4_motion.hpp"

namespace halvo::motion {

PoseError::PoseError(const std::string& file, int line, const std::string& what)
    : std::runtime_error(line > 0 ? file + ":" + std::to_string(line) + ": " + what
                                  : file + ": " + what),
      file_(file),
      line_(line) {}

void Trajectory::add_keyframe(double t_ms, const std::map<int, int>& positions, Profile profile) {
    if (!std::isfinite(t_ms) || t_ms < 0)
        throw std::invalid_argument("keyframe time must be a finite, non-negative number of ms");
    if (!keyframes_.empty() && !(t_ms > keyframes_.back().t_ms))
        throw std::invalid_argument("keyframe time must be after the previous keyframe's");
    Keyframe k;
    k.t_ms = t_ms;
    k.profile = profile;
    for (const auto& [id, position] : positions) {
        if (id < 0 || id > kMaxServoId)
            throw std::invalid_argument("servo ID " + std::to_string(id) + " is not 0-31");
        k.positions[id] = clamp_position(position);
    }
    keyframes_.push_back(std::move(k));
}

std::vector<int> Trajectory::ids() const {
    std::set<int> ids;
    for (const Keyframe& k : keyframes_)
        for (const auto& entry : k.positions) ids.insert(entry.first);
    return {ids.begin(), ids.end()};
}

double Trajectory::duration_ms() const { return keyframes_.empty() ? 0 : keyframes_.back().t_ms; }

int Trajectory::position_at(int id, double t_ms) const {
    // The servo's position at the keyframe before t and at the one after:
    // where a keyframe does not name it, it is where it was.
    int before = -1;
    for (std::size_t i = 0; i < keyframes_.size(); ++i) {
        const Keyframe& k = keyframes_[i];
        const auto named = k.positions.find(id);
        const int here = named != k.positions.end() ? named->second : before;
        if (!(t_ms > k.t_ms)) {
            if (here < 0) continue;  // not named yet: its first position is further on
            if (before < 0 || i == 0) return here;
            const double start = keyframes_[i - 1].t_ms;
            return interpolate(k.profile, before, here, (t_ms - start) / (k.t_ms - start));
        }
        before = here;
    }
    return before;
}

}  // namespace halvo::motion
