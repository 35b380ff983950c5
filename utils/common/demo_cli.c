/* Argument handling and console set-up shared by the demonstration programs. */
#include "demo_cli.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "demo_platform.h"

static char g_name[64] = "demo";

/* The last part of argv[0], after '/' or (Windows) '\\', without a ".exe"
 * at its end, copied into name. */
static void program_name(const char* path, char* name, size_t size) {
    const char* start = path;
    const char* p;
    size_t length;
    for (p = path; *p; ++p) {
        if (*p == '/' || *p == '\\') start = p + 1;
    }
    length = strlen(start);
    if (length > 4 && strcmp(start + length - 4, ".exe") == 0) length -= 4;
    if (length >= size) length = size - 1;
    memcpy(name, start, length);
    name[length] = '\0';
}

static void print_help(const char* name, const char* summary) {
    printf("Usage: %s [--help]\n\n%s\n\n", name, summary);
    printf(
        "The robot is reached over COM3, chosen by the environment variable\n"
        "OSTRELIO_COM3:\n" DEMO_PORT_CHOICES
        "  sim                 the in-process simulated robot\n"
        "  sim:<options>       the simulated robot with options, e.g. sim:silent\n\n"
        "Example:\n" DEMO_EXAMPLE
        "\n"
        "Exit status: 0 when the run completed, " DEMO_FAILURE_STATUS
        " when a call of the link failed,\n"
        "2 on a bad argument, 3 when standard output could not be written.\n",
        name);
}

int demo_output_ok(void) {
    /* Every print ends a line and is followed by this flush (standard
     * output is line-buffered, fully buffered on Windows), so the write that
     * failed was the print just before this: errno holds why. */
    if (fflush(stdout) == 0 && !ferror(stdout)) return 1;
    fprintf(stderr, "%s: cannot write standard output: %s\n", g_name, strerror(errno));
    return 0;
}

void demo_start(int argc, char** argv, const char* summary) {
    const char* name = g_name;
    if (argc > 0 && argv[0]) program_name(argv[0], g_name, sizeof g_name);
    if (argc == 2 && strcmp(argv[1], "--help") == 0) {
        print_help(name, summary);
        exit(demo_output_ok() ? 0 : DEMO_OUTPUT_FAILED);
    }
    if (argc > 1) {
        fprintf(stderr, "%s: unexpected argument '%s'\nUsage: %s [--help]\n", name, argv[1], name);
        exit(2);
    }
    /* Each value is a line of its own: show it at once, also through a pipe. */
    setvbuf(stdout, NULL, DEMO_STDOUT_BUFFERING, BUFSIZ);
}
