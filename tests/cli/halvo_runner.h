// Runs the built `halvo` with a time bound; every test of the program goes
// through here.
#ifndef HALVO_TESTS_CLI_HALVO_RUNNER_H
#define HALVO_TESTS_CLI_HALVO_RUNNER_H

#include <string>
#include <utility>
#include <vector>

#include "run_program.h"

namespace cli_test {

// A device that cannot open: any output from the board layer in a test
// that uses it shows the port was touched.
inline const std::string kMissingPort = "/nonexistent/halvo-cli-test";

inline demos::RunResult run_halvo(const std::vector<std::string>& args,
                                  std::vector<std::pair<std::string, std::string>> env = {},
                                  std::string stdout_path = "") {
    demos::RunOptions options;
    options.args = args;
    options.env = std::move(env);
    options.kill_after_ms = 20000;
    options.stdout_path = std::move(stdout_path);
    return demos::run_program(HALVO_PATH, options);
}

}  // namespace cli_test

#endif
