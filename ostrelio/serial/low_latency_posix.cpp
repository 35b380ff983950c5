// The low-latency request through Linux's serial_struct.
#include <sys/ioctl.h>

#include "serial/low_latency.h"
#ifdef __linux__
#include <linux/serial.h>
#endif

namespace ostrelio::serial {

int ask_low_latency(int fd) {
#ifdef __linux__
    serial_struct serial{};
    if (ioctl(fd, TIOCGSERIAL, &serial) != 0) return -1;
    // The flag is added to the settings just read, so the rest go back unchanged.
    serial.flags |= ASYNC_LOW_LATENCY;
    if (ioctl(fd, TIOCSSERIAL, &serial) != 0) return 0;
    // A driver may accept the request and still drop the flag, so only the second read counts as
    // granted.
    serial_struct back{};
    if (ioctl(fd, TIOCGSERIAL, &back) != 0) return 0;
    return (back.flags & ASYNC_LOW_LATENCY) ? 1 : 0;
#else
    (void)fd;
    return -1;
#endif
}

}  // namespace ostrelio::serial
