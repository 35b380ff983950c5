/*
 * The kind of failure each message of libhalvo4_COM3 means, in one table,
 * so that no layer above tells failures apart by matching their text. Not
 * a board call: a program that uses it needs libOstrelIO, our board
 * library (which every program on libhalvo4_COM3 links already).
 */
#ifndef OSTRELIO_FAILURE_H
#define OSTRELIO_FAILURE_H

#include "ostrelio_line.h" /* OLINE_API */

#ifdef __cplusplus
extern "C" {
#endif

#define OLINE_FAILURE_OTHER 0       /* not a message the library writes */
#define OLINE_FAILURE_ARGUMENT 1    /* a value the call refused; nothing was sent */
#define OLINE_FAILURE_PORT 2        /* COM3 could not be opened or set up */
#define OLINE_FAILURE_NO_RESPONSE 3 /* the robot sent nothing back */
#define OLINE_FAILURE_DAMAGED 4     /* a reply came, short or not the one expected */
#define OLINE_FAILURE_LINE_GONE 5   /* the open line failed: a write, the echo, a purge, a read */

/* The OLINE_FAILURE_* of one of the library's messages, as its error
 * field holds it ("ERROR: halvo_write: Write to COM3 failed.\n" or
 * "No response from servo."; a final newline is ignored). NULL or any
 * other text: OLINE_FAILURE_OTHER. */
OLINE_API int oline_failure_kind(const char* message);

#ifdef __cplusplus
}
#endif

#endif /* OSTRELIO_FAILURE_H */
