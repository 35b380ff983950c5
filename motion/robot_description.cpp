// A robot description once read: joint values to servo positions and
// back, limits, the home pose and mirroring.
#include "robot_description.hpp"

#include <algorithm>
#include <cmath>

#include "motion_engine.hpp"

namespace halvo::motion {
namespace {

// Lines are separated, not terminated, so a single message comes back without a trailing newline.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        if (!text.empty()) text += '\n';
        text += line;
    }
    return text;
}

}  // namespace

// Speed scales linearly with the parameter: 64 at the default 32 units a ms gives 32 * 64 / 127,
// about 16.1. Position range and acceleration keep JointLimits' defaults.
JointLimits limits_of_ics_speed(int ics_speed, double units_per_ms_at_127) {
    JointLimits limits;
    // The lower clamp of 1 keeps a parameter of 0 or less from giving a speed of zero.
    const int speed = std::clamp(ics_speed, 1, kMaxIcsSpeed);
    limits.max_speed = units_per_ms_at_127 * speed / kMaxIcsSpeed;
    return limits;
}

// The base class is initialised before messages_, so joined() reads the list before it is moved
// from.
DescriptionError::DescriptionError(std::vector<std::string> messages)
    : std::runtime_error(joined(messages)), messages_(std::move(messages)) {}

RobotDescription::RobotDescription(const Parts& parts)
    : name_(parts.name),
      source_(parts.source),
      units_(parts.units),
      units_per_ms_at_127_(parts.units_per_ms_at_127),
      joints_(parts.joints),
      home_(parts.home),
      mirror_(parts.mirror) {}

const char* RobotDescription::units_name() const noexcept {
    return units_ == Units::degrees ? "degrees" : "ics";
}

// The pointer is into joints_, so it must not outlive this description.
const Joint* RobotDescription::joint(const std::string& name) const {
    const auto j = std::find_if(joints_.begin(), joints_.end(),
                                [&](const Joint& joint) { return joint.name == name; });
    return j == joints_.end() ? nullptr : &*j;
}

const Joint* RobotDescription::joint_of_id(int id) const {
    const auto j = std::find_if(joints_.begin(), joints_.end(),
                                [&](const Joint& joint) { return joint.id == id; });
    return j == joints_.end() ? nullptr : &*j;
}

double RobotDescription::units_of(double value) const {
    return units_ == Units::degrees ? kCentrePosition + value * kUnitsPerDegree : value;
}

// In degrees with direction -1 and trim 100, 45 becomes 8833.33 units, mirrored about the centre
// to 6266.67 and rounded to 6267. The clamp is to the servo range, not to the joint's own min and
// max.
int RobotDescription::position_of(const Joint& joint, double value) const {
    const double p =
        kCentrePosition + joint.trim + joint.direction * (units_of(value) - kCentrePosition);
    return std::clamp(static_cast<int>(std::lround(p)), kMinPosition, kMaxPosition);
}

// Undoes position_of up to its rounding: 6267 in that example gives 44.99 degrees. A value that
// was clamped on the way out is not recovered.
double RobotDescription::value_of(const Joint& joint, int position) const {
    const double ics =
        kCentrePosition + (position - kCentrePosition - joint.trim) / joint.direction;
    return units_ == Units::degrees ? (ics - kCentrePosition) / kUnitsPerDegree : ics;
}

std::map<int, int> RobotDescription::positions_of(const std::map<std::string, double>& pose) const {
    std::map<int, int> positions;
    for (const auto& [joint_name, value] : pose) {
        const Joint* j = joint(joint_name);
        if (!j) throw std::invalid_argument("no joint named \"" + joint_name + "\" in " + source_);
        positions[j->id] = position_of(*j, value);
    }
    return positions;
}

std::map<std::string, double> RobotDescription::mirrored(
    const std::map<std::string, double>& pose) const {
    // Lookups go to pose and writes to out, so one half of a swap can't overwrite the other's
    // source.
    std::map<std::string, double> out = pose;
    for (const auto& [left, right] : mirror_) {
        const auto l = pose.find(left);
        const auto r = pose.find(right);
        // Both names go first, so a pose holding only the left joint ends up holding only the
        // right one.
        out.erase(left);
        out.erase(right);
        if (l != pose.end()) out[right] = l->second;
        if (r != pose.end()) out[left] = r->second;
    }
    return out;
}

JointLimits RobotDescription::limits_of(const Joint& joint) const {
    JointLimits l;
    // Direction -1 turns the joint's min into the higher position, hence the sorting below.
    const int a = position_of(joint, joint.min);
    const int b = position_of(joint, joint.max);
    l.min_position = std::min(a, b);
    l.max_position = std::max(a, b);
    // Degrees and ICS units a second to ICS units a ms.
    const double scale = units_ == Units::degrees ? kUnitsPerDegree : 1.0;
    l.max_speed = joint.ics_speed > 0
                      ? limits_of_ics_speed(joint.ics_speed, units_per_ms_at_127_).max_speed
                      : joint.max_speed * scale / 1000.0;
    // Per second squared to per ms squared: 900 degrees gives 26666.7 / 1e6, about 0.027.
    l.max_accel = joint.max_accel * scale / 1e6;
    l.joint = joint.name;
    return l;
}

std::map<int, JointLimits> RobotDescription::limits() const {
    std::map<int, JointLimits> all;
    for (const Joint& j : joints_) all[j.id] = limits_of(j);
    return all;
}

std::vector<std::string> RobotDescription::check(const std::string& path) {
    // Only DescriptionError becomes a list; other exceptions still reach the caller.
    try {
        load(path);
    } catch (const DescriptionError& e) {
        return e.messages();
    }
    return {};
}

}  // namespace halvo::motion
