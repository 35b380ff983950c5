/*
 * The board library's notes: why a board call failed ("ostrelio:
 * /dev/ttyUSB0: cannot open: No such file or directory"), what may fix it,
 * and what went wrong while the call went on. The board calls themselves
 * say only that they failed; a note says why. Not board calls: a program
 * that uses these needs libOstrelIO, our board library; libhalvo4_COM3
 * itself never calls them, so it runs over any board library.
 *
 * A note goes to the handler the program sets, else to stderr as one line.
 * Written to stderr, a note never raises SIGPIPE: a reader that went away
 * makes it a failed write (EPIPE), and the program goes on.
 */
#ifndef OSTRELIO_NOTE_H
#define OSTRELIO_NOTE_H

#include <stddef.h>

#include "ostrelio_line.h" /* OLINE_API */

#ifdef __cplusplus
extern "C" {
#endif

/* The kinds of note. */
#define OLINE_NOTE_FAILURE 1 /* why a call fails; it is the thread's last note */
#define OLINE_NOTE_ADVICE 2  /* what may fix the failure just noted */
#define OLINE_NOTE_WARNING 3 /* something failed and the call went on (the trace) */

/* kind: OLINE_NOTE_*; error: the system's error code behind it (errno,
 * on Windows GetLastError's code), 0 when none; text: the note as stderr
 * would have it, without its newline ("ostrelio: COM7: cannot open: ..."). */
typedef void (*oline_note_handler)(void* context, int kind, int error, const char* text);

/* Sends every later note of the process to handler, with context; NULL
 * sends them to stderr again. The handler is called on the thread whose
 * call made the note, for one note at a time (never two at once); once
 * this returns, the handler set before is no longer running or called. A
 * handler may call the board library's extension calls (not the board
 * calls, which hold the line). */
OLINE_API void oline_set_note_handler(oline_note_handler handler, void* context);

/* The calling thread's last failure note (OLINE_NOTE_FAILURE), since its
 * last oline_clear_note: its reason, the text after "ostrelio: " and the
 * line's name ("cannot open: No such file or directory"), copied into out
 * (at most size bytes, always ended by NUL when size > 0); *error the
 * system's error code, 0 when none (error may be NULL). Returns the
 * reason's full length; 0 (and *error 0) when the thread has no note. */
OLINE_API size_t oline_last_note(char* out, size_t size, int* error);

/* Forgets the calling thread's last note: call it before a board call
 * whose failure's reason is wanted. */
OLINE_API void oline_clear_note(void);

#ifdef __cplusplus
}
#endif

#endif /* OSTRELIO_NOTE_H */
