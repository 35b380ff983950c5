// poll_wait.h: waiting for a descriptor's events until a deadline (POSIX),
// for the serial and the network backends.
#ifndef OSTRELIO_POLL_WAIT_H
#define OSTRELIO_POLL_WAIT_H

#include <poll.h>

#include <cerrno>
#include <chrono>

#include "clock/deadline.h"

namespace ostrelio {

// Waits for the events on fd until the deadline, restarting after signals.
// The poll() result: >0 with revents set, 0 on timeout, <0 on failure.
inline int wait_for(int fd, short events, std::chrono::steady_clock::time_point deadline,
                    short* revents) {
    pollfd p{fd, events, 0};
    for (;;) {
        const int r = poll(&p, 1, remaining_ms(deadline));
        if (r < 0 && errno == EINTR) continue;
        *revents = p.revents;
        return r;
    }
}

}  // namespace ostrelio

#endif
