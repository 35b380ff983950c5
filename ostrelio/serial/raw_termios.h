// The line raw for the robot on a termios device, as the board layer
// leaves it and the doctor checks it: one setup for both.
#ifndef OSTRELIO_SERIAL_RAW_TERMIOS_H
#define OSTRELIO_SERIAL_RAW_TERMIOS_H

#include <termios.h>

#include <cstdint>

#include "port/line_settings.h"
#include "serial/settings_check.h"

namespace ostrelio::serial {

// The termios code for baud; false for a speed the library does not offer.
bool speed_code(std::uint32_t baud, speed_t* code);

// Raw mode as cfmakeraw does it, parity checked on input, then the frame
// format, on settings read from the device (the rest is kept). Reads never
// block in the driver (VMIN = VTIME = 0): waiting is done with poll().
void make_raw(termios* t, speed_t speed, const LineSettings& settings);

// What the settings read back (back) lack of those asked: a mask of
// NotKept. A pseudo-terminal carries no parity bit and drops PARENB
// (though it keeps PARODD), so on one (pty) PARENB is not asked back.
unsigned not_kept(const termios& back, const termios& asked, bool pty);

}  // namespace ostrelio::serial

#endif
