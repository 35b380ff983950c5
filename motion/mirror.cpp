// A motion mirrored through the description's pairs.
#include "mirror.hpp"

namespace halvo::motion {

Trajectory mirrored(const Trajectory& trajectory, const RobotDescription& robot) {
    Trajectory out;
    for (const Keyframe& keyframe : trajectory.keyframes()) {
        std::map<std::string, double> pose;
        std::map<int, int> positions;  // servos of no joint, as they were
        for (const auto& [id, position] : keyframe.positions) {
            const Joint* joint = robot.joint_of_id(id);
            if (joint) pose[joint->name] = robot.value_of(*joint, position);
            else positions[id] = position;
        }
        for (const auto& [id, position] : robot.positions_of(robot.mirrored(pose)))
            positions[id] = position;
        out.add_keyframe(keyframe.t_ms, positions, keyframe.profile);
    }
    return out;
}

}  // namespace halvo::motion
