// The speed and frame format of the line: what a backend applies and the
// trace records.
#ifndef OSTRELIO_LINE_SETTINGS_H
#define OSTRELIO_LINE_SETTINGS_H

#include <cstdint>

namespace ostrelio {

struct LineSettings {
    std::uint32_t baud = 115200;
    int data_bits = 8;
    int stop_bits = 1;
    char parity = 'E';  // 'N', 'O' or 'E'
};

}  // namespace ostrelio

#endif
