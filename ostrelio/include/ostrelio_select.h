/*
 * Which line COM3 is, chosen by value. Not a board call: a program that
 * uses these needs libOstrelIO, our board library; libhalvo4_COM3 itself
 * never calls them, so it runs over any board library.
 *
 * The line is named as OSTRELIO_COM3 names it:
 *   sim            the simulated robot inside the process
 *   sim:OPTS       the same with options (servos=1-3, pace, ...)
 *   replay:FILE    a recorded line trace played back (replay:FILE:timing)
 *   tcp://H:P      raw bytes over TCP (scheme in any case, as URLs have)
 *   rfc2217://H:P  telnet with the COM port option
 *   anything else  a serial device (/dev/ttyUSB0, COM5)
 * com3_Init opens the line selected by oline_select, else the one
 * OSTRELIO_COM3 names, else the platform's default (oline_default).
 *
 * Choosing by value, not by setting the environment, is what makes a
 * choice safe while other threads run: setting the environment while
 * another thread reads it is undefined.
 */
#ifndef OSTRELIO_SELECT_H
#define OSTRELIO_SELECT_H

#include <stddef.h>

#include "ostrelio_line.h" /* OLINE_API, OLINE_KIND_* */

#ifdef __cplusplus
extern "C" {
#endif

/* Chooses the line the next opening of COM3 reaches, for the whole
 * process. NULL goes back to OSTRELIO_COM3, else the default. 1 when
 * taken; 0 for "", which names no line (the selection is left as it was). */
OLINE_API int oline_select(const char* name);

/* The line selected by oline_select, copied into out (at most size bytes,
 * always ended by NUL when size > 0): its length, or -1 when none is
 * selected (OSTRELIO_COM3 or the default applies). */
OLINE_API int oline_selected(char* out, size_t size);

/* The name the next opening of COM3 reaches (the selection, else
 * OSTRELIO_COM3 when set and not empty, else the default), copied as
 * oline_selected copies: its full length. */
OLINE_API size_t oline_chosen(char* out, size_t size);

/* The platform's default line: "/dev/ttyS2" (Linux's third serial port)
 * or "COM3" on Windows. */
OLINE_API const char* oline_default(void);

/* The kind of line a name is (OLINE_KIND_SIM, _REPLAY, _TCP, _RFC2217, or
 * _SERIAL for a device, which may turn out a USB adapter or a pty once
 * open); OLINE_KIND_NONE for NULL or "", which name no line. */
OLINE_API int oline_name_kind(const char* name);

/* Chooses where the line trace of the next opening goes, for the whole
 * process: a file, "-" for stderr, "" for no trace; NULL goes back to
 * OSTRELIO_TRACE. Always 1. */
OLINE_API int oline_trace(const char* target);

#ifdef __cplusplus
}
#endif

#endif /* OSTRELIO_SELECT_H */
