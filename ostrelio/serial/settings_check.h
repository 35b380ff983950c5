// What a read-back of the line's settings is checked for: the parts of the
// speed and frame format a driver may not have kept, and the robot's line
// that the doctor asks for.
#ifndef OSTRELIO_SERIAL_SETTINGS_CHECK_H
#define OSTRELIO_SERIAL_SETTINGS_CHECK_H

#include "port/line_settings.h"

namespace ostrelio::serial {

// The robot's line: 115200 baud, 8 data bits, even parity, 1 stop bit.
constexpr LineSettings kRobotLine{};

// What a read-back of the settings may show the driver did not keep, as
// bits of one mask.
enum NotKept : unsigned {
    kKeptAll = 0,
    kSpeed = 1u << 0,
    kDataBits = 1u << 1,
    kStopBits = 1u << 2,
    kParity = 1u << 3,       // none, odd or even, as asked
    kStickParity = 1u << 4,  // mark/space parity left on
    kInputChecks = 1u << 5,  // parity not checked on the bytes received
};

}  // namespace ostrelio::serial

#endif
