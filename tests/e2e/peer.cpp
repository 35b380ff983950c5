/*
 * Puts a simulated robot behind OSTRELIO_COM3 by building a chain one stage at a time: the
 * simulator process, its link, then a network server on that link if asked for. Each stage needs
 * the one before it, and the first that fails leaves its reason in problem_ and ends construction.
 * The variable is set only once the last stage is up, so a failed start leaves it as it was.
 */
#include "peer.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "process.h"
#include "ser2net.h"

namespace e2e {

// Members go in reverse order, so each process ends before the directory holding its files is
// removed.
struct Peer::Pty {
    std::unique_ptr<TempDir> dir;
    std::unique_ptr<Process> sim;
    std::unique_ptr<TempDir> server_dir;
    std::unique_ptr<Ser2net> server;
};

std::vector<Way> ways() { return {Way::InProcess, Way::Pty, Way::Tcp, Way::Rfc2217}; }

Command halvo_sim(const std::string& options, const std::string& link) {
    Command command{HALVO_SIM_PROGRAM};
    std::size_t start = 0;
    while (start < options.size()) {
        std::size_t colon = options.find(':', start);
        if (colon == std::string::npos) colon = options.size();
        // "pace:delay=200" gives --pace and --delay=200; empty pieces are skipped, so "" adds no
        // option.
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
    // Watching for an early exit too spares a failed start the full wait; lstat looks at the link
    // itself, not its target.
    const bool linked = wait_until([&] { return lstat(link.c_str(), &st) == 0 || !sim.running(); });
    if (!sim.running()) {
        problem_ = "halvo-sim exited early: " + sim.error_output();
        return;
    }
    if (!linked) {
        problem_ = "halvo-sim made no link in time";
        return;
    }
    if (way == Way::Pty) {
        setenv("OSTRELIO_COM3", link.c_str(), 1);
        ready_ = true;
        return;
    }
    pty_->server_dir = std::make_unique<TempDir>();
    Ser2netOptions server_options;
    server_options.mode = way == Way::Tcp ? NetMode::Raw : NetMode::Rfc2217;
    pty_->server = std::make_unique<Ser2net>(link, pty_->server_dir->path(), server_options);
    if (!pty_->server->ready()) {
        problem_ = pty_->server->problem();
        return;
    }
    setenv("OSTRELIO_COM3", pty_->server->url().c_str(), 1);
    ready_ = true;
}

Peer::~Peer() {
    // The server goes first, while the pty it uses is still served.
    if (pty_) pty_->server.reset();
    if (pty_ && pty_->sim && pty_->sim->running()) {
        pty_->sim->signal(SIGTERM);
        pty_->sim->wait();
    }
}

Process* Peer::process() { return pty_ ? pty_->sim.get() : nullptr; }

Ser2net* Peer::server() { return pty_ ? pty_->server.get() : nullptr; }

}  // namespace e2e
