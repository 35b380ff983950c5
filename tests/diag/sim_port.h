// halvo-sim serving on a link of the test's own, for the probe and the
// doctor; and a process of the test's that holds a port as the library does.
#ifndef HALVO_TESTS_DIAG_SIM_PORT_H
#define HALVO_TESTS_DIAG_SIM_PORT_H

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "process.h"

namespace diag_test {

class SimPort {
public:
    // halvo-sim OPTIONS... --link link; started() false when no link came.
    SimPort(const std::string& link, const std::vector<std::string>& options);
    bool started() const { return ready_; }
    const std::string& link() const { return link_; }
    std::string pty() const;  // the pseudo-terminal behind the link
    std::string error_output() const { return process_->error_output(); }

private:
    std::string link_;
    std::unique_ptr<e2e::Process> process_;
    bool ready_ = false;
};

// A child process that opens path and takes its flock, as a program using
// the library holds the port (or, without the lock, as ser2net or a shell's
// `sleep <PORT` holds it), under the process name given; killed when the
// object goes.
class Holder {
public:
    enum class Lock { kFlock, kNone };
    explicit Holder(const std::string& path, Lock lock = Lock::kFlock,
                    const std::string& name = "");
    ~Holder();
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    bool holding() const { return holding_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    bool holding_ = false;
};

}  // namespace diag_test

#endif
