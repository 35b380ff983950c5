// The simulated robot as a test's peer, reached in-process
// (OSTRELIO_COM3=sim:OPTIONS) or over a pty served by halvo-sim
// (OSTRELIO_COM3=<its link>), so one test runs both ways.
#ifndef HALVO_TESTS_E2E_PEER_H
#define HALVO_TESTS_E2E_PEER_H

#include <memory>
#include <string>
#include <vector>

namespace e2e {

enum class Way { InProcess, Pty };

inline const char* way_name(Way way) { return way == Way::InProcess ? "InProcess" : "Pty"; }

// The ways this platform has: both on POSIX; on Windows, which has no
// pseudo-terminals for halvo-sim, in-process only (its COM port path is
// tested against halvo-sim under wine, tests/wine).
std::vector<Way> ways();

using Command = std::vector<std::string>;  // [0] is the program, as in process.h

// halvo-sim with the given ':'-separated robot options, serving on link.
Command halvo_sim(const std::string& options, const std::string& link);

class Process;

class Peer {
public:
    // Sets OSTRELIO_COM3 for the robot with the given ':'-separated
    // options; for Way::Pty starts halvo-sim and waits for its link, at
    // link_path when one is given (else in a directory of its own).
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

private:
    // halvo-sim and the directory of its link, for Way::Pty (peer.cpp).
    struct Pty;
    std::unique_ptr<Pty> pty_;
    bool ready_ = false;
    std::string problem_;
};

}  // namespace e2e

#endif
