/*
 * The command line every demonstration program shares: no arguments for
 * the job itself, "--help" for a description, anything else is refused.
 */
#ifndef HALVO_UTILS_DEMO_CLI_H
#define HALVO_UTILS_DEMO_CLI_H

#ifdef __cplusplus
extern "C" {
#endif

/* Exit status when standard output could not take what was printed. */
enum { DEMO_OUTPUT_FAILED = 3 };

/* Handles the arguments and prepares the console; returns only when the
 * program should run. "--help" prints `summary` and how to choose the
 * line to standard output and exits 0 (DEMO_OUTPUT_FAILED when that could
 * not be written); any other argument prints the usage to standard error
 * and exits 2. */
void demo_start(int argc, char** argv, const char* summary);

/* Flushes standard output and tells whether everything printed so far
 * reached it. When not (a full disk, a closed descriptor) it says so on
 * standard error and returns 0: a run whose output is lost must not end
 * as if it had succeeded. */
int demo_output_ok(void);

#ifdef __cplusplus
}
#endif

#endif /* HALVO_UTILS_DEMO_CLI_H */
