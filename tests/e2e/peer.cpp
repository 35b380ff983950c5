#include "peer.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

namespace e2e {

const char* way_name(Way way) { return way == Way::InProcess ? "InProcess" : "Pty"; }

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
    std::string link = link_path;
    if (link.empty()) {
        dir_ = std::make_unique<TempDir>();
        link = *dir_ / "com3";
    }
    sim_ = std::make_unique<Process>(halvo_sim(options, link));
    struct stat st {};
    const bool linked =
        wait_until([&] { return lstat(link.c_str(), &st) == 0 || !sim_->running(); });
    if (!sim_->running()) {
        problem_ = "halvo-sim exited early: " + sim_->error_output();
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
    if (sim_ && sim_->running()) {
        sim_->signal(SIGTERM);
        sim_->wait();
    }
}

}  // namespace e2e
