#include "servo_scan.h"

#include <algorithm>

#include "halvo4_motion.hpp"

namespace halvo::diag_core {

// The motion engine's bus scan: every ID with a short reply timeout, and
// nothing moved.
std::optional<std::vector<int>> scan_servos(ICSData* link) {
    const auto servos = halvo::motion::scan(link);
    std::vector<int> ids(servos.size());
    std::transform(servos.begin(), servos.end(), ids.begin(),
                   [](const halvo::motion::ServoInfo& servo) { return servo.id; });
    return ids;
}

}  // namespace halvo::diag_core
