/*
 * Starts halvo-sim, or forks a child that keeps a port open, and has each constructor wait until
 * its process is ready or has failed.
 */
#include "sim_port.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace diag_test {

SimPort::SimPort(const std::string& link, const std::vector<std::string>& options) : link_(link) {
    e2e::Command command{HALVO_SIM_PROGRAM};
    command.insert(command.end(), options.begin(), options.end());
    command.insert(command.end(), {"--link", link});
    process_ = std::make_unique<e2e::Process>(command);
    ready_ =
        process_->started() && e2e::wait_until([&] { return access(link_.c_str(), F_OK) == 0; });
}

std::string SimPort::pty() const {
    char target[PATH_MAX];
    return realpath(link_.c_str(), target) ? target : "";
}

Holder::Holder(const std::string& path, Lock lock, const std::string& name) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        close(ready[0]);
        if (!name.empty()) (void)prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
        const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0 || (lock == Lock::kFlock && flock(fd, LOCK_EX | LOCK_NB) != 0)) _exit(1);
        (void)!write(ready[1], "x", 1);
        pause();
        _exit(0);
    }
    // The parent's write end has to go before the read: a child that exits without writing then
    // gives end of file, 0 bytes, where the read would otherwise block forever.
    close(ready[1]);
    char byte = 0;
    holding_ = pid_ > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
}

Holder::~Holder() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    // The wait reaps the child, so its descriptor and flock are gone before the destructor
    // returns.
    waitpid(pid_, nullptr, 0);
}

}  // namespace diag_test
