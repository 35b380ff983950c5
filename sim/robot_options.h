// The options that describe the robot itself from a robot description
// file (robot=FILE: its servos and each one's speed) and the hand that
// moves free servos (hand=MS), for teaching on the simulated robot.
#ifndef HALVO_SIM_ROBOT_OPTIONS_H
#define HALVO_SIM_ROBOT_OPTIONS_H

#include <string>

#include "options.h"

namespace sim {

bool is_robot_option(const std::string& name);

// Applies robot=FILE or hand=MS; false with *error set when the value
// does not fit (a description's faults, each "FILE:LINE: what", joined).
bool parse_robot_option(const std::string& name, const std::string& value, Options* options,
                        std::string* error);

}  // namespace sim

#endif
