// mirror.hpp: a motion given to the other side of the robot through its
// description's mirror pairs (part of the C++ API of libhalvo4_motion):
// what the left arm did, the right arm does, each joint's direction and
// trim taken care of by its own conversion.
#ifndef HALVO4_MOTION_MIRROR_HPP
#define HALVO4_MOTION_MIRROR_HPP

#include "motion_engine.hpp"

namespace halvo::motion {

// Each keyframe as the robot's joint values, mirrored
// (RobotDescription::mirrored: each pair's values swapped), and turned back
// into servo positions; at the same times, with the same profiles. A servo
// the description does not name, and a joint of no pair, keep their
// positions. What a joint is given may lie outside its own limits
// (check_limits tells).
HMOTION_API Trajectory mirrored(const Trajectory& trajectory, const RobotDescription& robot);

}  // namespace halvo::motion

#endif
