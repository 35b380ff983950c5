/* An application outside the project's build: it opens the controller
 * link on whatever OSTRELIO_COM3 names, proves it with one acknowledge
 * exchange and closes it. Built once through find_package and once
 * through pkg-config against an installed tree. */
#include <halvo4.h>
#include <stdio.h>
#include <string.h>

static const char usage[] =
    "usage: consumer [--help]\n"
    "Opens the controller link on the port named by OSTRELIO_COM3, runs one\n"
    "acknowledge exchange and closes the link. Exit status 0 on success, 1\n"
    "with the library's error text on standard error on failure.\n";

/* The library's messages end with a newline or not; print one either way. */
static int fail(HalvoInstance* link, const char* call, int result) {
    const char* end = memchr(link->error, '\0', HALVO_ERROR_SIZE);
    const size_t len = end ? (size_t)(end - link->error) : HALVO_ERROR_SIZE;
    const int has_newline = len > 0 && link->error[len - 1] == '\n';
    fprintf(stderr, "consumer: %s returned %d: %.*s%s", call, result, (int)len, link->error,
            has_newline ? "" : "\n");
    halvo_close(link);
    return 1;
}

int main(int argc, char** argv) {
    HalvoInstance link;
    int result;

    if (argc > 1) {
        const int asked = strcmp(argv[1], "--help") == 0;
        fputs(usage, asked ? stdout : stderr);
        return asked ? 0 : 2;
    }
    memset(&link, 0, sizeof link);
    result = halvo_init(&link);
    if (result != 0) return fail(&link, "halvo_init", result);
    result = halvo_ack(&link);
    if (result != 0) return fail(&link, "halvo_ack", result);
    printf("consumer: link acknowledged, options %02x %02x\n", link.options[0], link.options[1]);
    halvo_close(&link);
    return 0;
}
