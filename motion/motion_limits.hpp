// motion_limits.hpp: what a trajectory asks of each servo, against what
// the servo can give (part of the C++ API of libhalvo4_motion).
//
// Each segment of each servo is judged by the peaks of its profile: for a
// move of d units in T ms the peak speed is k_v d / T and the peak
// acceleration k_a d / T^2 (linear 1 and, at its corners, unbounded;
// minjerk 1.875 and 5.774; eased pi/2 and pi^2/4); a spline run is judged
// on its cubic pieces. A linear segment's corners and a step are velocity
// jumps: a linear segment is checked for its speed only (the servo's own
// acceleration takes the corner), a step that moves is refused, as no
// stretching makes a jump slower.
#ifndef HALVO4_MOTION_LIMITS_HPP
#define HALVO4_MOTION_LIMITS_HPP

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "motion_engine.hpp"
#include "robot_description.hpp"

namespace halvo::motion {

// Servo ID -> its limits. A servo with no entry is not limited (beyond the
// working range every position is kept within).
using LimitTable = std::map<int, JointLimits>;

// The limits a description gives, each with its joint's name.
HMOTION_API LimitTable limits_of(const RobotDescription& robot);

// What to do with a motion that asks too much of a servo.
enum class TooFast {
    stretch,  // slow the segments that do, to the shortest time that fits
    refuse,   // send nothing: LimitError names the servo, segment and numbers
};

struct LimitIssue {
    enum Kind { position, speed, acceleration, jump };
    Kind kind;
    int id;               // the servo
    std::string joint;    // its joint's name, "" when not known
    std::size_t segment;  // the keyframe the segment ends at (1: the first segment)
    double asked;         // position, units/ms or units/ms^2 (jump: its units)
    double limit;         // the limit it passes (jump: 0)
    // "servo 3 (left_elbow), segment 2 (400-900 ms): speed 41.2 units/ms is
    // above its 25.2"
    std::string text;
};

class HMOTION_API LimitError : public std::runtime_error {
public:
    explicit LimitError(std::vector<LimitIssue> issues);
    const std::vector<LimitIssue>& issues() const noexcept { return issues_; }

private:
    std::vector<LimitIssue> issues_;
};

// Everything the trajectory asks beyond the table, segment by segment.
HMOTION_API std::vector<LimitIssue> check_limits(const Trajectory& trajectory,
                                                 const LimitTable& limits);

// The trajectory within the limits. TooFast::stretch: each segment that
// asks too much of a servo takes the shortest time that fits them all (a
// spline run is stretched as a whole, evenly, which keeps its shape), and
// everything after it moves later; throws LimitError for what stretching
// cannot fix (a position outside a joint's limits, a step). refuse: throws
// LimitError for anything check_limits finds. *stretched_ms, when given,
// receives how much longer the result is.
HMOTION_API Trajectory fit_to_limits(const Trajectory& trajectory, const LimitTable& limits,
                                     TooFast too_fast, double* stretched_ms = nullptr);

// The shortest time in which profile moves distance units within limits
// (0 for no distance; step and linear by speed alone).
HMOTION_API double shortest_move_ms(Profile profile, double distance, const JointLimits& limits);

// The shortest time in which every servo goes from `from` to `to` along
// profile; servos with no limits are taken at the ICS top speed.
HMOTION_API double shortest_move_ms(Profile profile, const std::map<int, int>& from,
                                    const std::map<int, int>& to, const LimitTable& limits);

// A soft start: the trajectory after a lead-in from where the servos stand
// (standing: ID -> position) into its first keyframe along minjerk, in the
// shortest time the limits allow (at least lead_min_ms); every keyframe
// moves that much later. Servos standing nowhere known start at their
// first keyframe as before.
HMOTION_API Trajectory with_soft_start(const Trajectory& trajectory,
                                       const std::map<int, int>& standing, const LimitTable& limits,
                                       double lead_min_ms = 0);

}  // namespace halvo::motion

#endif
