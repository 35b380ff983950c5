// A serial line's speed and frame format, as the board layer sets them and
// the diagnostics check them, and the parts of it a driver may not keep.
#ifndef OSTRELIO_SERIAL_FRAME_H
#define OSTRELIO_SERIAL_FRAME_H

#include <cstdint>

namespace ostrelio::serial {

struct Frame {
    std::uint32_t baud = 115200;
    int data_bits = 8;
    int stop_bits = 1;
    char parity = 'E';  // 'N', 'O' or 'E'
};

// The robot's line: 115200 baud, 8 data bits, even parity, 1 stop bit.
constexpr Frame kRobotFrame{};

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
