// The console's scan, moves, motions and pose files are the motion
// engine's (libhalvo4_motion).
#include "motion_adapter.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include "halvo4_motion.hpp"

namespace console::motion {
namespace {

namespace engine = halvo::motion;

// How long the console takes to bring the robot from where it stands to a
// motion's first keyframe.
constexpr double kLeadInMs = 800;

// Every frame's reports, as the plots take them, and where each servo was
// sent and reported last.
void keep(const engine::PlayResult& result, double offset_ms, Played* played) {
    for (const engine::Frame& frame : result.frames) {
        TrackPoint point{offset_ms + frame.t_ms, {}};
        for (std::size_t i = 0; i < result.ids.size(); ++i) {
            const int id = result.ids[i];
            if (i < frame.commanded.size() && frame.commanded[i] >= 0)
                played->sent[id] = frame.commanded[i];
            if (i < frame.reported.size() && frame.reported[i] >= 0) {
                point.positions.emplace_back(id, frame.reported[i]);
                played->reported[id] = frame.reported[i];
            }
        }
        if (!point.positions.empty()) played->track.push_back(std::move(point));
    }
    if (result.stopped) played->completed = false;
}

void check(const engine::PlayResult& result) {
    if (!result.error.empty()) throw std::runtime_error(result.error);
    if (!result.missing_ids.empty())
        throw std::runtime_error("servo " + std::to_string(result.missing_ids.front()) +
                                 " did not answer");
}

engine::Trajectory trajectory_of(const std::vector<Keyframe>& keyframes) {
    engine::Trajectory trajectory;
    for (std::size_t i = 0; i < keyframes.size(); ++i) {
        const Keyframe& keyframe = keyframes[i];
        engine::Profile profile{};
        if (!engine::parse_profile(keyframe.profile, &profile))
            throw std::invalid_argument("keyframe " + std::to_string(i + 1) + ": no profile '" +
                                        keyframe.profile + "'");
        try {
            trajectory.add_keyframe(keyframe.t_ms, keyframe.positions, profile);
        } catch (const std::invalid_argument& error) {
            throw std::invalid_argument("keyframe " + std::to_string(i + 1) + ": " +
                                        error.what());
        }
    }
    if (trajectory.empty()) throw std::invalid_argument("there are no keyframes");
    return trajectory;
}

// A time as the pose file writes it: whole ms, or three decimals at most.
std::string ms_text(double t_ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", t_ms);
    std::string out = text;
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
    return out;
}

}  // namespace

static_assert(kMinPosition == engine::kMinPosition && kMaxPosition == engine::kMaxPosition,
              "the console's goto range is the engine's");

bool is_profile(const std::string& name) {
    engine::Profile profile{};
    return engine::parse_profile(name, &profile);
}

std::vector<ServoReading> scan(halvo::IcsLink& link) {
    const std::vector<engine::ServoInfo> answered = engine::scan(&link.record());
    std::vector<ServoReading> found;
    std::transform(answered.begin(), answered.end(), std::back_inserter(found),
                   [](const engine::ServoInfo& servo) {
                       return ServoReading{servo.id, servo.position, servo.stretch, servo.speed,
                                           servo.current};
                   });
    return found;
}

Mover::Mover() : player_(std::make_unique<engine::Player>()) {}
Mover::~Mover() = default;

void Mover::stop() noexcept {
    stops_.fetch_add(1);
    player_->stop();
}

Played Mover::go_to(halvo::IcsLink& link, const std::map<int, int>& targets, double duration_ms) {
    const engine::PlayResult result =
        player_->go_to(&link.record(), targets, duration_ms, engine::Profile::minjerk);
    check(result);
    Played played;
    keep(result, 0, &played);
    for (const auto& target : targets)
        if (played.reported.count(target.first) == 0 && played.completed)
            throw std::runtime_error("servo " + std::to_string(target.first) +
                                     " reported no position");
    return played;
}

Played Mover::play(halvo::IcsLink& link, const std::vector<Keyframe>& keyframes) {
    const unsigned stops = stops_.load();
    const engine::Trajectory trajectory = trajectory_of(keyframes);
    // From where the robot stands into the first keyframe first, so that
    // nothing jumps.
    std::map<int, int> first;
    for (const int id : trajectory.ids()) first[id] = trajectory.position_at(id, 0);
    const engine::PlayResult lead_in =
        player_->go_to(&link.record(), first, kLeadInMs, engine::Profile::minjerk);
    check(lead_in);
    Played played;
    keep(lead_in, 0, &played);
    if (!played.completed || stops_.load() != stops) {
        played.completed = false;
        return played;
    }
    const double offset = lead_in.frames.empty() ? 0 : lead_in.frames.back().t_ms;
    const engine::PlayResult result = player_->play(&link.record(), trajectory);
    check(result);
    keep(result, offset, &played);
    return played;
}

std::vector<Keyframe> parse_pose(const std::string& text, const std::string& name) {
    std::istringstream in(text);
    engine::Trajectory trajectory;
    try {
        trajectory = engine::Trajectory::parse(in, name);
    } catch (const engine::PoseError& error) {
        throw std::invalid_argument(error.what());
    }
    std::vector<Keyframe> keyframes;
    for (const engine::Keyframe& keyframe : trajectory.keyframes())
        keyframes.push_back({keyframe.t_ms, keyframe.positions, engine::profile_name(keyframe.profile)});
    return keyframes;
}

std::string pose_text(const std::vector<Keyframe>& keyframes) {
    const engine::Trajectory trajectory = trajectory_of(keyframes);
    const std::vector<int> ids = trajectory.ids();
    std::ostringstream out;
    out << "halvo-pose 1\n# made in halvo-console\nms profile";
    for (const int id : ids) out << ' ' << id;
    out << '\n';
    bool first = true;
    for (const engine::Keyframe& keyframe : trajectory.keyframes()) {
        out << ms_text(keyframe.t_ms) << ' ' << engine::profile_name(keyframe.profile);
        for (const int id : ids) {
            const auto found = keyframe.positions.find(id);
            // The first keyframe places every servo, where the motion has it.
            if (first) out << ' ' << trajectory.position_at(id, keyframe.t_ms);
            else if (found == keyframe.positions.end()) out << " -";
            else out << ' ' << found->second;
        }
        out << '\n';
        first = false;
    }
    return out.str();
}

}  // namespace console::motion
