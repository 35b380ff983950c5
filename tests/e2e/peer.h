// The simulated robot as a test's peer, reached in-process
// (OSTRELIO_COM3=sim:OPTIONS), over a pty served by halvo-sim
// (OSTRELIO_COM3=<its link>), or through Debian's ser2net in front of that
// pty (OSTRELIO_COM3=tcp://... or rfc2217://...), so one test runs every way.
#ifndef HALVO_TESTS_E2E_PEER_H
#define HALVO_TESTS_E2E_PEER_H

#include <memory>
#include <string>
#include <vector>

namespace e2e {

enum class Way { InProcess, Pty, Tcp, Rfc2217 };

inline const char* way_name(Way way) {
    switch (way) {
        case Way::InProcess: return "InProcess";
        case Way::Pty: return "Pty";
        case Way::Tcp: return "Tcp";
        default: return "Rfc2217";
    }
}

// The ways this platform has: all on POSIX; on Windows, which has no
// pseudo-terminals for halvo-sim, in-process only (its COM port and
// network paths are tested against halvo-sim and ser2net under wine,
// tests/wine).
std::vector<Way> ways();

using Command = std::vector<std::string>;  // [0] is the program, as in process.h

// halvo-sim with the given ':'-separated robot options, serving on link.
Command halvo_sim(const std::string& options, const std::string& link);

class Process;
class Ser2net;

class Peer {
public:
    // Sets OSTRELIO_COM3 for the robot with the given ':'-separated
    // options; for Way::Pty starts halvo-sim and waits for its link, at
    // link_path when one is given (else in a directory of its own); for
    // Way::Tcp and Way::Rfc2217 starts ser2net in front of that link too.
    Peer(Way way, const std::string& options, const std::string& link_path = "");
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    // Stops halvo-sim, if it was started.
    ~Peer();

    // False (with the reason) when halvo-sim did not come up.
    bool ready() const { return ready_; }
    const std::string& problem() const { return problem_; }
    // halvo-sim, or nullptr in-process.
    Process* process();
    // ser2net, or nullptr when the robot is not reached through it.
    Ser2net* server();

private:
    // halvo-sim and the directory of its link, for Way::Pty (peer.cpp).
    struct Pty;
    std::unique_ptr<Pty> pty_;
    bool ready_ = false;
    std::string problem_;
};

}  // namespace e2e

#endif
