/*
 * Runs a program in a forked child with its stdout and stderr on two pipes, and reads both in a
 * single poll loop, so neither pipe can fill up and block the child while the other is being read.
 * The same loop watches the clock and sends SIGTERM or SIGKILL once a deadline has passed. It ends
 * when both pipes have reached end of file, and only then is the child reaped and its status
 * turned into an exit code or a signal.
 */
#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace demos {
namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs in the child and never returns. A stdout_path that cannot be opened is reported before the
// dup2 calls, so that message goes to the parent's own stderr; a failed execv is reported after
// them and lands in the captured err. Both end with status 127.
[[noreturn]] void exec_child(const std::string& path, const RunOptions& options, int out_fd,
                             int err_fd) {
    if (!options.stdout_path.empty()) {
        out_fd = open(options.stdout_path.c_str(), O_WRONLY);
        if (out_fd < 0) {
            std::perror(options.stdout_path.c_str());
            _exit(127);
        }
    }
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& arg : options.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    std::perror(path.c_str());
    _exit(127);
}

// Moves finished lines of `pending` into the result, stamped `now`.
void take_lines(std::string* pending, double now, RunResult* result) {
    std::size_t newline;
    // An unfinished tail stays in pending for the next read: "ab\ncd" yields the line "ab" and
    // keeps "cd".
    while ((newline = pending->find('\n')) != std::string::npos) {
        result->out_lines.push_back({pending->substr(0, newline), now});
        pending->erase(0, newline + 1);
    }
}

}  // namespace

RunResult run_program(const std::string& path, const RunOptions& options) {
    int out_pipe[2];
    int err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
    const Clock::time_point start = Clock::now();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        exec_child(path, options, out_pipe[1], err_pipe[1]);
    }
    // The parent must drop its write ends, or read would never report end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);

    RunResult result;
    std::string pending;
    std::array<pollfd, 2> fds{{{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}}};
    bool stop_sent = false;
    int open_fds = 2;
    while (open_fds > 0) {
        const double now = ms_since(start);
        if (options.stop_after_ms > 0 && !stop_sent && now >= options.stop_after_ms) {
            kill(pid, SIGTERM);
            stop_sent = true;
        }
        if (!result.killed_by_guard && now >= options.kill_after_ms) {
            kill(pid, SIGKILL);
            result.killed_by_guard = true;
        }
        // The 10 ms timeout lets the deadlines above be checked even while the program prints
        // nothing.
        if (poll(fds.data(), fds.size(), 10) < 0) continue;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(fds[i].fd);
                // poll ignores a negative fd, so the finished pipe keeps its slot and index 0
                // still means stdout.
                fds[i].fd = -1;
                --open_fds;
                continue;
            }
            if (i == 0) {
                result.out.append(buffer, static_cast<std::size_t>(n));
                pending.append(buffer, static_cast<std::size_t>(n));
                take_lines(&pending, ms_since(start), &result);
            } else {
                result.err.append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.elapsed_ms = ms_since(start);
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

std::string sim_example(const std::string& program) {
    return "OSTRELIO_COM3=sim " + program + "\n";
}

}  // namespace demos
