// Opening a serial device on POSIX for this process alone: the descriptor
// non-blocking (every wait is a poll with a bound), the device checked to
// be a terminal, and its lock taken within the grace period.
#ifndef OSTRELIO_SERIAL_DEVICE_OPEN_H
#define OSTRELIO_SERIAL_DEVICE_OPEN_H

#include <string>

#include "serial/port_lock.h"

namespace ostrelio::serial {

struct OpenedDevice {
    // The step that failed, if one did.
    enum class Failed { kNothing, kOpen, kNotTerminal, kLock };
    int fd = -1;  // open and locked when failed is kNothing
    Failed failed = Failed::kNothing;
    int error = 0;  // the errno of the failed step
};

// The settings of the device are left as they were.
OpenedDevice open_locked(const std::string& path, const LockClock& clock = {});

}  // namespace ostrelio::serial

#endif
