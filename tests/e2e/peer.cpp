#include "peer.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace e2e {
namespace {
constexpr auto kStartBound = std::chrono::seconds(5);
}

const char* way_name(Way way) { return way == Way::InProcess ? "InProcess" : "Pty"; }

Peer::Peer(Way way, const std::string& options) {
    if (way == Way::InProcess) {
        setenv("OSTRELIO_COM3", options.empty() ? "sim" : ("sim:" + options).c_str(), 1);
        ready_ = true;
        return;
    }
    char dir[] = "/tmp/halvo-e2e-XXXXXX";
    if (!mkdtemp(dir)) {
        problem_ = "mkdtemp failed";
        return;
    }
    dir_ = dir;
    link_ = dir_ + "/com3";

    std::vector<std::string> args{HALVO_SIM_PROGRAM};
    std::size_t start = 0;
    while (start < options.size()) {
        std::size_t colon = options.find(':', start);
        if (colon == std::string::npos) colon = options.size();
        if (colon > start) args.push_back("--" + options.substr(start, colon - start));
        start = colon + 1;
    }
    args.push_back("--link");
    args.push_back(link_);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    child_ = fork();
    if (child_ == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + kStartBound;
    struct stat st {};
    while (lstat(link_.c_str(), &st) != 0) {
        int status = 0;
        if (waitpid(child_, &status, WNOHANG) == child_) {
            child_ = -1;
            problem_ = "halvo-sim exited early";
            return;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            problem_ = "halvo-sim made no link in time";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    setenv("OSTRELIO_COM3", link_.c_str(), 1);
    ready_ = true;
}

Peer::~Peer() {
    if (child_ > 0) {
        kill(child_, SIGTERM);
        int status = 0;
        waitpid(child_, &status, 0);
    }
    if (!link_.empty()) unlink(link_.c_str());
    if (!dir_.empty()) rmdir(dir_.c_str());
}

}  // namespace e2e
