// Which ICS servos answer: the motion engine's bus scan, behind one call.
#ifndef HALVO_DIAG_SERVO_SCAN_H
#define HALVO_DIAG_SERVO_SCAN_H

#include <optional>
#include <vector>

#include "halvo4.h"

namespace halvo::diag_core {

// The IDs (0-31) that answered on the open link, ascending; nothing is
// moved. nullopt when this build has no scan; halvo::motion::LineError
// when the line fails under it.
std::optional<std::vector<int>> scan_servos(ICSData* link);

}  // namespace halvo::diag_core

#endif
