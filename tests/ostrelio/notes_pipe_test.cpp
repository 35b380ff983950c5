// A note or a trace written to a stderr whose reader has gone: the write
// fails (EPIPE) and the program goes on; it is never killed by SIGPIPE.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace {

struct ChildRun {
    int status = -1;
    std::string out;
};

// Runs the child with stdout to a pipe read here and stderr to a pipe
// whose read end is closed before the child starts.
ChildRun run_with_stderr_closed(const std::vector<std::string>& args) {
    int out[2];
    int err[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    close(err[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // The child starts with SIGPIPE at its default, as from a shell.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(out[1]);
    close(err[1]);
    ChildRun run;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) run.out.append(buf, n);
    close(out[0]);
    EXPECT_EQ(waitpid(pid, &run.status, 0), pid);
    return run;
}

struct PipeCase {
    const char* mode;
    const char* device;
    const char* out;
};

TEST(NotesToAClosedPipe, TheProgramGoesOn) {
    const PipeCase cases[] = {
        {"note", "/dev/ttyUSB-halvo4-test-missing", "went on, opened 0\n"},
        {"trace", "sim", "went on, opened 1\n"},
    };
    for (const PipeCase& c : cases) {
        SCOPED_TRACE(c.mode);
        const ChildRun run = run_with_stderr_closed({NOTE_CHILD, c.mode, c.device});
        if (WIFSIGNALED(run.status)) {
            ADD_FAILURE() << "killed by signal " << WTERMSIG(run.status) << " (SIGPIPE is "
                          << SIGPIPE << ")";
            continue;
        }
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
        EXPECT_EQ(run.out, c.out);
    }
}

}  // namespace
