#include "ser2net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace e2e {

// Binds to port 0, which makes the kernel pick a free port, and reads the choice back with
// getsockname. The socket is closed again so that the server can bind the port itself; 0 means
// that a step failed.
int free_loopback_port(bool ipv6) {
    const int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (ipv6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof *a;
    }
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0)
        port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                          : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    close(fd);
    return port;
}

namespace {

// The inodes of the sockets listening on port (IPv4 or IPv6).
std::vector<std::string> listening_inodes(int port) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04X", port);
    std::vector<std::string> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
                timeout >> inode;
            const auto colon = local.rfind(':');
            if (colon != std::string::npos && local.substr(colon + 1) == hex && state == "0A")
                inodes.push_back(inode);
        }
    }
    return inodes;
}

}  // namespace

bool listening(int port) { return !listening_inodes(port).empty(); }

bool listening_in(pid_t pid, int port) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
    for (const std::string& inode : listening_inodes(port)) {
        const std::string socket = "socket:[" + inode + "]";
        for (int fd = 0; fd < 256; ++fd) {
            char target[64] = {};
            const ssize_t n =
                readlink((fds + std::to_string(fd)).c_str(), target, sizeof target - 1);
            if (n > 0 && socket == target) return true;
        }
    }
    return false;
}

namespace {

const char* accepter(NetMode mode) {
    switch (mode) {
        // nodelay: ser2net's replies go out as they come, not held by Nagle
        // for the client's delayed acknowledgement (docs/network.md).
        case NetMode::Rfc2217: return "telnet(rfc2217),tcp(nodelay),";
        case NetMode::PlainTelnet: return "telnet,tcp(nodelay),";
        default: return "tcp(nodelay),";
    }
}

}  // namespace

Ser2net::Ser2net(const std::string& device, const std::string& dir, Ser2netOptions options)
    : config_(dir + "/ser2net.yaml"), options_(std::move(options)) {
    // A port found free may be taken by another program (another test's
    // ser2net) before this one binds it: then another port.
    for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
        port_ = free_loopback_port(options_.host.find(':') != std::string::npos);
        if (port_ == 0) {
            problem_ = "no free loopback port";
            return;
        }
        if (!write_config(device) || start() || !port_taken_) return;
    }
}

bool Ser2net::write_config(const std::string& device) {
    std::ofstream out(config_);
    out << "%YAML 1.1\n---\n"
        << "connection: &robot\n"
        << "    accepter: " << accepter(options_.mode) << options_.host << "," << port_ << "\n"
        << "    enable: on\n"
        << "    options:\n"
        << "      kickolduser: true\n"
        << "      chardelay: " << (options_.chardelay ? "true" : "false") << "\n"
        << "    connector: serialdev," << device << ",115200e81,local\n";
    out.close();
    if (!out) problem_ = "cannot write " + config_;
    return static_cast<bool>(out);
}

Ser2net::~Ser2net() { stop(); }

std::string Ser2net::url() const {
    // An IPv6 host needs brackets to keep its colons apart from the port's: "[::1]:8080".
    const std::string host =
        options_.host.find(':') != std::string::npos ? "[" + options_.host + "]" : options_.host;
    return std::string(options_.mode == NetMode::Raw ? "tcp://" : "rfc2217://") + host + ":" +
           std::to_string(port_);
}

bool Ser2net::start() {
    ready_ = false;
    port_taken_ = false;
    if (std::string(SER2NET_PROGRAM).empty() || access(SER2NET_PROGRAM, X_OK) != 0) {
        problem_ = "ser2net not found (Debian's package ser2net; .ci/run installs it)";
        return false;
    }
    // -n: in the foreground; -u: no UUCP lock files; -c: this file, not
    // the system's; -P: a pid file of its own, not the system one.
    process_ = std::make_unique<Process>(
        Command{SER2NET_PROGRAM, "-n", "-u", "-c", config_, "-P", config_ + ".pid"});
    Process& p = *process_;
    // Its own socket: another program listening on the port is not it (a
    // client would reach that one, and kick out its user).
    wait_until([&] { return listening(port_) || !p.running(); });
    if (!p.running()) {
        problem_ = "ser2net exited at once: " + p.error_output();
        return false;
    }
    if (!listening_in(p.pid(), port_)) {
        port_taken_ = listening(port_);
        problem_ = "ser2net did not listen on port " + std::to_string(port_) +
                   (port_taken_ ? ": another program holds it" : " in time") + ": " +
                   p.error_output();
        // A ser2net whose port was taken does not end on SIGTERM.
        p.signal(SIGKILL);
        p.wait();
        process_.reset();
        return false;
    }
    ready_ = true;
    return true;
}

void Ser2net::stop() {
    if (process_ && process_->running()) {
        process_->signal(SIGTERM);
        process_->wait();
    }
    // If SIGTERM did not end it within wait()'s bound, destroying the Process kills it. With
    // process_ empty, a second stop(), such as the destructor's, has nothing left to end.
    process_.reset();
    ready_ = false;
}

}  // namespace e2e
