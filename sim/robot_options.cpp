/*
 * Turns the robot and hand options into fields of Options. For robot, a description file replaces
 * the servo list and speed table with its joints; for hand, a checked number of ms is stored.
 * Without HALVO_SIM_READS_ROBOTS the robot option is still recognised, but parsing it fails with a
 * message. parse_robot_option takes any name other than robot as hand, so ask is_robot_option
 * first.
 */
#include "robot_options.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#ifdef HALVO_SIM_READS_ROBOTS
#include "halvo4_motion.hpp"
#endif

namespace sim {
namespace {

constexpr unsigned long kMaxHandMs = 600000;
#ifdef HALVO_SIM_READS_ROBOTS
// The simulated servo's speed at ICS speed 127 (ics_bus.cpp), units a ms.
constexpr double kUnitsPerMsAt127 = 32;
#endif

bool load_robot(const std::string& path, Options* options, std::string* error) {
#ifdef HALVO_SIM_READS_ROBOTS
    try {
        const auto robot = halvo::motion::RobotDescription::load(path);
        // Cleared only after load has returned, so a file it throws on leaves the options
        // untouched.
        options->servos.clear();
        options->servo_speeds.clear();
        for (const auto& joint : robot.joints()) {
            options->servos.push_back(joint.id);
            // The speed parameter that moves the simulated servo at the
            // joint's described speed.
            const double speed = robot.limits_of(joint).max_speed * 127 / kUnitsPerMsAt127;
            // A joint at 8 units a ms gives 8 * 127 / 32 = 31.75, stored as 32.
            options->servo_speeds[joint.id] =
                static_cast<int>(std::clamp(std::lround(speed), 1L, 127L));
        }
        options->robot = path;
        return true;
    } catch (const std::exception& e) {
        *error = "option 'robot': " + std::string(e.what());
        return false;
    }
#else
    (void)options;
    *error = "option 'robot': " + path +
             ": this build reads no robot descriptions (it was made without yaml-cpp)";
    return false;
#endif
}

}  // namespace

bool is_robot_option(const std::string& name) { return name == "robot" || name == "hand"; }

bool parse_robot_option(const std::string& name, const std::string& value, Options* options,
                        std::string* error) {
    if (name == "robot") {
        if (value.empty()) {
            *error = "option 'robot' needs a file name";
            return false;
        }
        return load_robot(value, options, error);
    }
    char* end = nullptr;
    const unsigned long ms = std::strtoul(value.c_str(), &end, 10);
    // strtoul would skip leading spaces and accept a sign, so the first character must be a digit.
    if (value.empty() || value[0] < '0' || value[0] > '9' || *end != '\0' || ms < 1 ||
        ms > kMaxHandMs) {
        *error = "option 'hand': '" + value + "' is not a number of ms from 1 to 600000";
        return false;
    }
    options->hand_ms = static_cast<unsigned>(ms);
    return true;
}

}  // namespace sim
