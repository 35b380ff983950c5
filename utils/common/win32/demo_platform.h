/* What the demonstration programs do differently on Windows: how --help
 * names the ports and shows an example run, and how stdout is buffered. */
#ifndef HALVO_UTILS_DEMO_PLATFORM_H
#define HALVO_UTILS_DEMO_PLATFORM_H

#define DEMO_PORT_CHOICES          \
    "  unset               COM3\n" \
    "  COM7, \\\\.\\COM12     any other COM port (115200 baud, 8E1)\n"

/* The example run, in the Command Prompt's words; %s is the program's
 * name. */
#define DEMO_EXAMPLE "  set OSTRELIO_COM3=sim\n  %s\n"

/* The exit status of exit(-1) as the shell shows it. */
#define DEMO_FAILURE_STATUS "-1"

/* stdout's setvbuf mode: fully buffered, and demo_output_ok flushes it
 * after every line, so that each value shows at once, also through a pipe,
 * in one write. The C runtime has no line buffering (_IOLBF is full
 * buffering there), and an unbuffered stdout reaches a console one
 * character at a time: under wine a thousand readings took 15 to 40 s on a
 * terminal against 3 s to a file. */
#define DEMO_STDOUT_BUFFERING _IOFBF

#endif /* HALVO_UTILS_DEMO_PLATFORM_H */
