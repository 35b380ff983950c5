/*
 * The command line every demonstration program shares: no arguments for
 * the job itself, "--help" for a description, anything else is refused.
 */
#ifndef HALVO_UTILS_DEMO_CLI_H
#define HALVO_UTILS_DEMO_CLI_H

#ifdef __cplusplus
extern "C" {
#endif

/* Handles the arguments and prepares the console; returns only when the
 * program should run. "--help" prints `summary` and how to choose the
 * line to standard output and exits 0; any other argument prints the
 * usage to standard error and exits 2. */
void demo_start(int argc, char** argv, const char* summary);

#ifdef __cplusplus
}
#endif

#endif /* HALVO_UTILS_DEMO_CLI_H */
