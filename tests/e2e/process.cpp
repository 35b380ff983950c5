/*
 * Runs one child process for a test and keeps its exit status and error text. The constructor
 * forks, running() polls and reaps, and wait() repeats that poll through wait_until, so status_ is
 * filled in one place only. The error file is made before the fork and removed by the destructor,
 * after the child is gone.
 */
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace e2e {
namespace {

int exit_status(int status) {
    // A child ended by SIGKILL (9) gives 137, as a shell would report it.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

[[noreturn]] void exec_child(const Command& command, const std::string& error_file) {
    setpgid(0, 0);  // a group of its own, so that its children go with it
    const int err = open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // The copy made by dup2 does not inherit O_CLOEXEC, so standard error survives execv while err
    // itself closes.
    if (err >= 0) dup2(err, STDERR_FILENO);
    std::vector<char*> argv;
    for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    std::perror(argv[0]);
    // _exit skips the exit handlers and stdio buffers copied from the parent, which would
    // otherwise run or be written twice.
    _exit(127);
}

}  // namespace

Process::Process(const Command& command) {
    char name[] = "/tmp/halvo-e2e-stderr-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return;
    close(fd);
    error_file_ = name;
    pid_ = fork();
    if (pid_ == 0) exec_child(command, error_file_);
}

Process::~Process() {
    if (running()) {
        kill(-pid_, SIGKILL);  // with what it started
        signal(SIGKILL);       // in case it has no group of its own yet
        wait();
    }
    if (!error_file_.empty()) unlink(error_file_.c_str());
}

void Process::signal(int signal) const {
    if (pid_ > 0) kill(pid_, signal);
}

bool Process::running() {
    // Once reaped, the pid can't be waited for again: waitpid would return -1, which the test
    // below would take for still running.
    if (pid_ <= 0 || status_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    status_ = exit_status(status);
    return false;
}

std::optional<int> Process::wait(std::chrono::milliseconds bound) {
    wait_until([this] { return !running(); }, bound);
    return status_;
}

std::string Process::error_output() const {
    std::ifstream in(error_file_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

std::string link_target(const std::string& path) {
    char target[256];
    const ssize_t n = readlink(path.c_str(), target, sizeof target);
    // readlink adds no terminating zero, so the length has to come from n.
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// Calls ready at least once, even with a bound of zero, and checks the deadline only between
// calls.
bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TempDir::TempDir(std::optional<unprivileged::User> user) {
    char name[] = "/tmp/halvo-e2e-XXXXXX";
    if (!mkdtemp(name)) return;
    path_ = name;
    // mkdtemp gives access to the owner alone, so another user needs the ownership to get in.
    if (user && unprivileged::running_as_root()) (void)!chown(name, user->uid, user->gid);
}

TempDir::~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

}  // namespace e2e
