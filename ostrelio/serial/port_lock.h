// The port's lock on POSIX: a flock on the open device, which every program
// of this project takes before it uses the line, and which dies with its
// holder however that ends.
#ifndef OSTRELIO_SERIAL_PORT_LOCK_H
#define OSTRELIO_SERIAL_PORT_LOCK_H

#include <chrono>
#include <functional>
#include <thread>

#include "serial/lock_grace.h"

namespace ostrelio::serial {

// The clock the wait runs on: the system's by default, a fake in tests.
struct LockClock {
    std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
    std::function<void(std::chrono::milliseconds)> pause = [](std::chrono::milliseconds ms) {
        std::this_thread::sleep_for(ms);
    };
};

// Takes the flock on fd, waiting up to kLockGrace for a holder to let go:
// 0 once it is ours, else the errno that refused it (EWOULDBLOCK: held).
int lock_within_grace(int fd, const LockClock& clock = {});

}  // namespace ostrelio::serial

#endif
