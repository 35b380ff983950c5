// Whether a descriptor is a pseudo-terminal (halvo-sim's line, a test's):
// it has no parity bit on any wire, and a TIOCEXCL on it outlives a killed
// client for as long as the master side is open.
#ifndef OSTRELIO_SERIAL_PTY_H
#define OSTRELIO_SERIAL_PTY_H

namespace ostrelio::serial {

bool is_pseudo_terminal(int fd);

}  // namespace ostrelio::serial

#endif
