// How long whoever wants the serial port waits for a holder to let go.
#ifndef OSTRELIO_SERIAL_LOCK_GRACE_H
#define OSTRELIO_SERIAL_LOCK_GRACE_H

#include <chrono>

namespace ostrelio::serial {

// A program may hold the port for a moment without using the line:
// halvo-sim takes its lock for a few system calls to tidy up after a
// client that died, and the doctor hands the port to the library and takes
// it back. Whoever wants the port waits this long for such a holder; one
// that keeps it is refused, soon enough for a user who started a second
// program.
constexpr std::chrono::milliseconds kLockGrace{100};

}  // namespace ostrelio::serial

#endif
