/* Argument handling and console set-up shared by the demonstration programs. */
#include "demo_cli.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char* g_name = "demo";

static const char* program_name(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

static void print_help(const char* name, const char* summary) {
    printf("Usage: %s [--help]\n\n%s\n\n", name, summary);
    printf(
        "The robot is reached over COM3, chosen by the environment variable\n"
        "OSTRELIO_COM3:\n"
        "  unset               the host's third serial port, /dev/ttyS2\n"
        "  /dev/ttyUSB0        any other serial device (115200 baud, 8E1)\n"
        "  sim                 the in-process simulated robot\n"
        "  sim:<options>       the simulated robot with options, e.g. sim:silent\n\n"
        "Example:\n"
        "  OSTRELIO_COM3=sim %s\n\n"
        "Exit status: 0 when the run completed, 255 when a call of the link failed,\n"
        "2 on a bad argument, 3 when standard output could not be written.\n",
        name);
}

int demo_output_ok(void) {
    /* Standard output is line-buffered and every print ends a line, so the
     * write that failed was the print just before this: errno holds why. */
    if (fflush(stdout) == 0 && !ferror(stdout)) return 1;
    fprintf(stderr, "%s: cannot write standard output: %s\n", g_name, strerror(errno));
    return 0;
}

void demo_start(int argc, char** argv, const char* summary) {
    const char* name = argc > 0 && argv[0] ? program_name(argv[0]) : "demo";
    g_name = name;
    if (argc == 2 && strcmp(argv[1], "--help") == 0) {
        print_help(name, summary);
        exit(demo_output_ok() ? 0 : DEMO_OUTPUT_FAILED);
    }
    if (argc > 1) {
        fprintf(stderr, "%s: unexpected argument '%s'\nUsage: %s [--help]\n", name, argv[1], name);
        exit(2);
    }
    /* Each value is a line of its own: show it at once, also through a pipe. */
    setvbuf(stdout, NULL, _IOLBF, BUFSIZ);
}
