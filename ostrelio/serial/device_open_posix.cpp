// The open, the terminal check and the lock, in the order both the board
// layer and the diagnostics need: nothing is locked that is no terminal.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "serial/device_open.h"

namespace ostrelio::serial {

OpenedDevice open_locked(const std::string& path, const LockClock& clock) {
    OpenedDevice device;
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        device.failed = OpenedDevice::Failed::kOpen;
        device.error = errno;
        return device;
    }
    if (!isatty(fd)) {
        device.failed = OpenedDevice::Failed::kNotTerminal;
        device.error = errno;
        close(fd);
        return device;
    }
    if (const int error = lock_within_grace(fd, clock); error != 0) {
        device.failed = OpenedDevice::Failed::kLock;
        device.error = error;
        close(fd);
        return device;
    }
    device.fd = fd;
    return device;
}

}  // namespace ostrelio::serial
