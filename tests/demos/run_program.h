// Runs a built program as a user would: its own process, an environment
// of the test's choosing, stdout and stderr captured, each stdout line
// stamped with the moment it arrived.
#ifndef HALVO_TESTS_DEMOS_RUN_PROGRAM_H
#define HALVO_TESTS_DEMOS_RUN_PROGRAM_H

#include <string>
#include <utility>
#include <vector>

namespace demos {

struct RunOptions {
    std::vector<std::string> args;                         // after argv[0]
    std::vector<std::pair<std::string, std::string>> env;  // set on top of ours
    int stop_after_ms = 0;      // > 0: SIGTERM the program then (a run meant to go on)
    int kill_after_ms = 60000;  // guard against a hang: SIGKILL, and say so
    std::string stdout_path;    // when set, stdout goes to this file (e.g. /dev/full), not to out
};

struct OutputLine {
    std::string text;  // without the newline
    double at_ms;      // since the program started
};

// On Windows, which has no signals, the exit code's low 8 bits stand for
// WEXITSTATUS, and a program the runner stopped (stop_after_ms) reports
// SIGTERM.
struct RunResult {
    int exit_status = -1;  // WEXITSTATUS, or -1 when a signal ended it
    int signal = 0;        // the signal that ended it, 0 when it exited
    bool killed_by_guard = false;
    std::string out;                    // all of stdout
    std::string err;                    // all of stderr
    std::vector<OutputLine> out_lines;  // stdout, complete lines only
    double elapsed_ms = 0;
};

RunResult run_program(const std::string& path, const RunOptions& options = {});

// The program with no arguments on the COM3 line `com3` (OSTRELIO_COM3),
// stopped after stop_after_ms when that is > 0, killed after 30 s.
inline RunResult run_on_line(const std::string& path, const std::string& com3,
                             int stop_after_ms = 0) {
    RunOptions options;
    options.env = {{"OSTRELIO_COM3", com3}};
    options.stop_after_ms = stop_after_ms;
    options.kill_after_ms = 30000;
    return run_program(path, options);
}

// A run of `program` on the simulated robot in the platform's shell, as the
// programs' --help shows it: "OSTRELIO_COM3=sim adc_watch\n" on POSIX.
std::string sim_example(const std::string& program);

}  // namespace demos

#endif
