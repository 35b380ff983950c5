/* What the demonstration programs do differently on POSIX: how --help
 * names the ports and shows an example run, and how stdout is buffered. */
#ifndef HALVO_UTILS_DEMO_PLATFORM_H
#define HALVO_UTILS_DEMO_PLATFORM_H

#define DEMO_PORT_CHOICES                                              \
    "  unset               the host's third serial port, /dev/ttyS2\n" \
    "  /dev/ttyUSB0        any other serial device (115200 baud, 8E1)\n"

/* The example run, in the shell's words; %s is the program's name. */
#define DEMO_EXAMPLE "  OSTRELIO_COM3=sim %s\n"

/* The exit status of exit(-1) as the shell shows it. */
#define DEMO_FAILURE_STATUS "255"

/* stdout's setvbuf mode: line-buffered, so that each value shows at once,
 * also through a pipe. */
#define DEMO_STDOUT_BUFFERING _IOLBF

#endif /* HALVO_UTILS_DEMO_PLATFORM_H */
