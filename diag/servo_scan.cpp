#include "servo_scan.h"

namespace halvo::diag_core {

// The bus scan belongs to the motion engine (motion/), which this build
// does not have yet: the check says so instead of scanning on its own.
std::optional<std::vector<int>> scan_servos(ICSData* link) {
    (void)link;
    return std::nullopt;
}

}  // namespace halvo::diag_core
