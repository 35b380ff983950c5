#include "servo_scan.h"

#include "halvo4_motion.hpp"

namespace halvo::diag_core {

// The motion engine's bus scan: every ID with a short reply timeout, and
// nothing moved.
std::optional<std::vector<int>> scan_servos(ICSData* link) {
    std::vector<int> ids;
    for (const auto& servo : halvo::motion::scan(link)) ids.push_back(servo.id);
    return ids;
}

}  // namespace halvo::diag_core
