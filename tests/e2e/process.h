// A program the test runs beside itself (halvo-sim, a command for it): its
// own process, standard error kept in a file.
// Waits are bounded; whatever is still running when the object goes is
// killed and reaped, so a failing test leaves no process behind.
#ifndef HALVO_TESTS_E2E_PROCESS_H
#define HALVO_TESTS_E2E_PROCESS_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "unprivileged.h"

namespace e2e {

using Command = std::vector<std::string>;  // [0] is the program

class Process {
public:
    explicit Process(const Command& command);
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    void signal(int signal) const;
    // True while the process has not ended.
    bool running();
    // The exit status (128 + signal for a signal), or nothing when it had
    // not ended within the bound.
    std::optional<int> wait(std::chrono::milliseconds bound = std::chrono::seconds(10));
    // What it wrote to standard error so far.
    std::string error_output() const;

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::string error_file_;
};

// True when something (also a dangling link) is at path.
bool exists(const std::string& path);
// What the symlink at path points to; empty when it is none.
std::string link_target(const std::string& path);

// Checks ready every 2 ms until it is true or the bound is over.
bool wait_until(const std::function<bool()>& ready,
                std::chrono::milliseconds bound = std::chrono::seconds(5));

// A directory of the test's own under /tmp, removed with what is in it.
// Under root it is handed to user, so that a process of that user can make
// its files there.
class TempDir {
public:
    explicit TempDir(std::optional<unprivileged::User> user = std::nullopt);
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace e2e

#endif
