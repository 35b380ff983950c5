// The lock's grace period, once for the board layer and the diagnostics.
#include <sys/file.h>

#include <cerrno>

#include "serial/port_lock.h"

namespace ostrelio::serial {

int lock_within_grace(int fd, const LockClock& clock) {
    const auto deadline = clock.now() + kLockGrace;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
        const int error = errno;
        if (error != EWOULDBLOCK || clock.now() >= deadline) return error;
        clock.pause(std::chrono::milliseconds(1));
    }
}

}  // namespace ostrelio::serial
