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

/* stdout's setvbuf mode: unbuffered, so that each value shows at once,
 * also through a pipe. The C runtime has no line buffering (_IOLBF is full
 * buffering there). */
#define DEMO_STDOUT_BUFFERING _IONBF

#endif /* HALVO_UTILS_DEMO_PLATFORM_H */
