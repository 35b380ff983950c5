// What a bridge publishes about its robot: the status, the scanned servos
// and the live readings, as the contract words them.
#ifndef HALVO_FLEET_PAYLOADS_H
#define HALVO_FLEET_PAYLOADS_H

#include <nlohmann/json.hpp>
#include <string>

#include "line_owner.h"

namespace fleet {

struct RobotFacts {
    std::string robot;
    std::string port;
    std::string on_broker_loss;  // "hold" or "continue"
    int telemetry_hz = 0;
};

nlohmann::json status_payload(const RobotFacts& facts, const console::LinkStatus& status);
// The last will and the bridge's own last word: the robot is not there.
nlohmann::json offline_payload(const RobotFacts& facts, const std::string& why);
nlohmann::json servos_payload(const console::LinkStatus& status);
// in_motion: a motion's frame, its servos' positions alone.
nlohmann::json telemetry_payload(const console::Reading& reading, unsigned long long seq,
                                 bool in_motion = false);

}  // namespace fleet

#endif
