#include "peer.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "process.h"

namespace e2e {

struct Peer::Pty {
    std::unique_ptr<TempDir> dir;
    std::unique_ptr<Process> sim;
};

std::vector<Way> ways() { return {Way::InProcess, Way::Pty}; }

Command halvo_sim(const std::string& options, const std::string& link) {
    Command command{HALVO_SIM_PROGRAM};
    std::size_t start = 0;
    while (start < options.size()) {
        std::size_t colon = options.find(':', start);
        if (colon == std::string::npos) colon = options.size();
        if (colon > start) command.push_back("--" + options.substr(start, colon - start));
        start = colon + 1;
    }
    command.push_back("--link");
    command.push_back(link);
    return command;
}

Peer::Peer(Way way, const std::string& options, const std::string& link_path) {
    if (way == Way::InProcess) {
        setenv("OSTRELIO_COM3", options.empty() ? "sim" : ("sim:" + options).c_str(), 1);
        ready_ = true;
        return;
    }
    pty_ = std::make_unique<Pty>();
    std::string link = link_path;
    if (link.empty()) {
        pty_->dir = std::make_unique<TempDir>();
        link = *pty_->dir / "com3";
    }
    pty_->sim = std::make_unique<Process>(halvo_sim(options, link));
    Process& sim = *pty_->sim;
    struct stat st {};
    const bool linked = wait_until([&] { return lstat(link.c_str(), &st) == 0 || !sim.running(); });
    if (!sim.running()) {
        problem_ = "halvo-sim exited early: " + sim.error_output();
        return;
    }
    if (!linked) {
        problem_ = "halvo-sim made no link in time";
        return;
    }
    setenv("OSTRELIO_COM3", link.c_str(), 1);
    ready_ = true;
}

Peer::~Peer() {
    if (pty_ && pty_->sim && pty_->sim->running()) {
        pty_->sim->signal(SIGTERM);
        pty_->sim->wait();
    }
}

Process* Peer::process() { return pty_ ? pty_->sim.get() : nullptr; }

}  // namespace e2e
