/*
 * Sleep: the millisecond sleep the demonstration programs pause with,
 * Windows' own (kernel32).
 */
#ifndef HALVO_UTILS_SLEEP_MS_H
#define HALVO_UTILS_SLEEP_MS_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#endif /* HALVO_UTILS_SLEEP_MS_H */
