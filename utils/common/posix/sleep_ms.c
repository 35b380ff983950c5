/* POSIX stand-in for the operating system's millisecond sleep. */
/* A feature-test macro: the program defines it to ask for nanosleep. */
/* NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp) */
#define _POSIX_C_SOURCE 199309L

#include "sleep_ms.h"

#include <errno.h>
#include <time.h>

void Sleep(unsigned int milliseconds) {
    struct timespec left;
    left.tv_sec = (time_t)(milliseconds / 1000u);
    left.tv_nsec = (long)(milliseconds % 1000u) * 1000000L;
    /* nanosleep leaves the unslept rest in `left` when a signal cuts it short. */
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
