/*
 * Sleep: the millisecond sleep the demonstration programs pause with.
 * Windows has it built in; on POSIX hosts this shim provides it.
 */
#ifndef HALVO_UTILS_SLEEP_MS_H
#define HALVO_UTILS_SLEEP_MS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Returns after at least `milliseconds` ms, also when a signal
 * interrupts the wait. */
void Sleep(unsigned int milliseconds);

#ifdef __cplusplus
}
#endif

#endif /* HALVO_UTILS_SLEEP_MS_H */
