// Whether a device is a pseudo-terminal (halvo-sim's line, a test's): it
// has no parity bit on any wire, a TIOCEXCL on it outlives a killed client
// for as long as the master side is open, and it belongs to the user whose
// program made it.
#ifndef OSTRELIO_SERIAL_PTY_H
#define OSTRELIO_SERIAL_PTY_H

#include <sys/stat.h>

namespace ostrelio::serial {

// The pseudo-terminal's number (3 for /dev/pts/3) from the device's
// status, -1 for any other file.
long pty_number(const struct stat& st);

bool is_pseudo_terminal(int fd);

}  // namespace ostrelio::serial

#endif
